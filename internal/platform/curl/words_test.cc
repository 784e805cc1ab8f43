#include "internal/platform/curl/words.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrell::platform::curl {
namespace {

using ::testing::ElementsAreArray;

struct WordsCase {
  const char* name;
  std::string command;
  std::vector<std::string> words;
};

TEST(ShellWordsTest, SplitsAsAShellQuotes) {
  const WordsCase cases[] = {
      {"runs of blanks make no empty words", " a \t b\r\nc  ", {"a", "b", "c"}},
      {"single quotes are literal", R"(a 'b \n "c"' d)", {"a", R"(b \n "c")", "d"}},
      {"touching pieces form one word", R"(a'b'"c"$'d'e)", {"abcde"}},
      {"a quoted empty text is a word", R"(a '' "" $'')", {"a", "", "", ""}},
      {"a backslash escapes the next character", R"(a\ b \' \")", {"a b", "'", "\""}},
      {"a final backslash stays", R"(a\)", {"a\\"}},
      {"line continuations join lines", "a\\\nb \\\r\nc \\\rd", {"ab", "c", "d"}},
      {"double quotes escape five characters",
       "\"\\\" \\\\ \\$ \\` \\x \\\nz\"",
       {"\" \\ $ ` \\x z"}},
      {"no expansion of variables", R"($HOME "$x" # c)", {"$HOME", "$x", "#", "c"}},
      // as bash reads them: an unknown escape keeps its backslash
      {"ANSI-C escapes", R"($'\n\r\t\\\'\q')", {"\n\r\t\\'\\q"}},
      {"ANSI-C \\x gives one raw byte, or stays without a digit",
       R"($'\xff\x41\x4g\x')",
       {std::string("\xff"
                    "A\x04g\\x",
                    6)}},
      {"ANSI-C \\0 ends the text as in bash", R"($'a\0b'c)", {"ac"}},
      {"ANSI-C \\u gives UTF-8", R"($'\u0416\u41\ud800')", {"ЖA\xef\xbf\xbd"}},
      {"$ in double quotes is ordinary", R"("$'a'")", {"$'a'"}},
      {"Cyrillic passes through", "привет 'мир'", {"привет", "мир"}},
  };
  for (const auto& c : cases) {
    auto words = ShellWords(c.command);
    ASSERT_TRUE(words.has_value()) << c.name;
    EXPECT_THAT(*words, ElementsAreArray(c.words)) << c.name;
  }
}

TEST(ShellWordsTest, UnclosedQuotesFail) {
  for (const char* command : {"curl 'x", "curl \"x", "curl $'x", "curl $'x\\'", "curl \"x\\\""}) {
    auto words = ShellWords(command);
    ASSERT_FALSE(words.has_value()) << command;
    EXPECT_TRUE(base::Is(words.error(), ErrCurlUnclosedQuote)) << command;
  }
}

TEST(ShellWordsTest, ContinuedLinesSplitLikeOneLine) {
  auto one = ShellWords("curl 'http://h/' -H 'A: b' --data-raw 'x y'");
  auto many = ShellWords("curl 'http://h/' \\\n  -H 'A: b' \\\r\n  --data-raw 'x y'");
  ASSERT_TRUE(one && many);
  EXPECT_EQ(*one, *many);
}

}  // namespace
}  // namespace vantrell::platform::curl
