#include "internal/base/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vantrell::base {
namespace {

using namespace std::string_literals;

TEST(TextTest, DecodeRune) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t width;
  };
  const std::vector<Case> cases = {
      {"", kReplacementChar, 0},
      {"a", 'a', 1},
      {"\0"s, 0, 1},
      {"Ё", 0x401, 2},
      {"€", 0x20AC, 3},
      {"\U0001F600", 0x1F600, 4},
      {"\U0010FFFF", 0x10FFFF, 4},
      {"\uFFFD", 0xFFFD, 3},
      {"\xC0\x80", kReplacementChar, 1},          // overlong NUL
      {"\xC1\xBF", kReplacementChar, 1},          // overlong
      {"\xE0\x9F\xBF", kReplacementChar, 1},      // overlong 3-byte
      {"\xF0\x8F\xBF\xBF", kReplacementChar, 1},  // overlong 4-byte
      {"\xED\xA0\x80", kReplacementChar, 1},      // surrogate U+D800
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xF4\x90\x80\x80", kReplacementChar, 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", kReplacementChar, 1},
      {"\xE2\x82", kReplacementChar, 1},  // truncated
      {"\xE2\x82x", kReplacementChar, 1},
      {"\x80", kReplacementChar, 1},
      {"\xFF", kReplacementChar, 1},
  };
  for (const Case& c : cases) {
    char32_t r = 0;
    EXPECT_EQ(DecodeRune(c.in, 0, &r), c.width) << ::testing::PrintToString(c.in);
    EXPECT_EQ(r, c.rune) << ::testing::PrintToString(c.in);
  }
  char32_t r = 0;
  EXPECT_EQ(DecodeRune("ab", 1, &r), 1u);
  EXPECT_EQ(r, U'b');
  EXPECT_EQ(DecodeRune("ab", 2, &r), 0u);
  EXPECT_EQ(DecodeRune("ab", 7, &r), 0u);
}

TEST(TextTest, AppendRuneRoundTripsEveryCodePoint) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s;
    AppendRune(s, c);
    char32_t back = 0;
    ASSERT_EQ(DecodeRune(s, 0, &back), s.size()) << static_cast<uint32_t>(c);
    ASSERT_EQ(back, c);
    ASSERT_TRUE(ValidUtf8(s));
  }
  for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string s;
    AppendRune(s, bad);
    EXPECT_EQ(s, "\uFFFD");
  }
}

TEST(TextTest, ValidationCountingAndRepair) {
  struct Case {
    std::string in;
    bool valid;
    size_t runes;
    std::string repaired;
  };
  const std::vector<Case> cases = {
      {"", true, 0, ""},
      {"plain", true, 5, "plain"},
      {"Отчёт", true, 5, "Отчёт"},
      {"日本\U0001F600", true, 3, "日本\U0001F600"},
      {"\uFFFD", true, 1, "\uFFFD"},
      {"a\xFF"
       "b",
       false, 3, "a\uFFFDb"},
      {"\xE2\x82", false, 2, "\uFFFD\uFFFD"},  // each byte of a truncated sequence
      {"\xED\xA0\x80", false, 3, "\uFFFD\uFFFD\uFFFD"},
      {"\xC0\xAF", false, 2, "\uFFFD\uFFFD"},
      {"я\x80я", false, 3, "я\uFFFDя"},
      {"\xF4\x8F\xBF\xBF", true, 1, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(ValidUtf8(c.in), c.valid);
    EXPECT_EQ(RuneCount(c.in), c.runes);
    EXPECT_EQ(ToValidUtf8(c.in), c.repaired);
    EXPECT_TRUE(ValidUtf8(ToValidUtf8(c.in)));
  }
}

// Byte by byte: valid when no byte outside ASCII decodes one byte wide.
bool ValidByDecoding(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    size_t w = DecodeRune(s, pos, nullptr);
    if (w == 1 && static_cast<unsigned char>(s[pos]) >= 0x80) return false;
    pos += w;
  }
  return true;
}

TEST(TextTest, ValidUtf8AgreesWithTheDecodingAtEveryOffset) {
  // One piece in a run of ASCII at every offset, so that it falls at each place of the
  // eight- and 32-byte steps over ASCII, and past their ends.
  const std::string pieces[] = {
      "\xFF",         "\x80",         "\xC3\xA9",         "\xC3",     "\xE2\x82",
      "\xE2\x82\xAC", "\xED\xA0\x80", "\xF0\x9F\x98\x80", "\xF0\x9F", "\xF4\x90\x80\x80"};
  for (const std::string& piece : pieces) {
    for (size_t len = 0; len <= 80; ++len) {
      for (size_t at = 0; at <= len; ++at) {
        std::string s(len, 'a');
        s.insert(at, piece);
        ASSERT_EQ(ValidUtf8(s), ValidByDecoding(s)) << ::testing::PrintToString(s);
        s += piece;  // a second one further on
        ASSERT_EQ(ValidUtf8(s), ValidByDecoding(s)) << ::testing::PrintToString(s);
      }
    }
  }
}

TEST(TextTest, TruncateRunes) {
  EXPECT_EQ(TruncateRunes("Привет", 3), "При");
  EXPECT_EQ(TruncateRunes("Привет", 6), "Привет");
  EXPECT_EQ(TruncateRunes("Привет", 100), "Привет");
  EXPECT_EQ(TruncateRunes("Привет", 0), "");
  EXPECT_EQ(TruncateRunes("a\xFF\xE2\x82\xAC", 2), "a\xFF");
  EXPECT_EQ(TruncateRunes("a\xFF\xE2\x82\xAC", 3), "a\xFF\xE2\x82\xAC");
  EXPECT_EQ(TruncateRunes("\xE2\x82", 1), "\xE2");
}

TEST(TextTest, IsSpaceIsExactlyTheList) {
  const std::set<char32_t> spaces = {'\t',   '\n',   '\v',   '\f',   '\r',   ' ',    0x0085,
                                     0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                     0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                     0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(IsSpace(c), spaces.count(c) == 1) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(TextTest, TrimSpace) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  имя  ", "имя"},
      {"\u00A0\u3000a b\u2028\u2029\u0085", "a b"},
      {"\u1680\u2000\u200A\u202F\u205Fx", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not white space
      {"\uFEFFx\uFEFF", "\uFEFFx\uFEFF"},
      {" \xFF ", "\xFF"},  // an invalid byte is not white space
      {"\xC2 x", "\xC2 x"},
      {"a\xC2", "a\xC2"},
      {"a\xE2\x80 ", "a\xE2\x80"},             // a cut space character is not white space
      {"a\x80\u2028", "a\x80"},                 // a stray continuation byte before a space
      {"\U0001F600\u3000 \u00A0", "\U0001F600"},  // four bytes before spaces of three and two
      {"x\xA0", "x\xA0"},                       // U+00A0 without its lead byte
      {"\u2028", ""},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(TrimSpace(in), want) << ::testing::PrintToString(in);
  }
}

// Every string of up to five bytes drawn from spaces, lead and continuation bytes trims as a
// plain walk over its decoded code points does.
TEST(TextTest, TrimSpaceMatchesTheForwardDecoding) {
  const std::string alphabet = {' ', 'a', '\xC2', '\x85', '\xA0', '\xE2', '\x80', '\xA8',
                                '\xF0', '\x9F', '\xFF'};
  auto reference = [](std::string_view s) {
    size_t begin = 0, end = 0, pos = 0;
    bool leading = true;
    while (pos < s.size()) {
      char32_t r;
      size_t w = DecodeRune(s, pos, &r);
      bool valid = !(r == 0xFFFD && w == 1);
      bool space = valid && IsSpace(r);
      if (leading && space) begin = pos + w;
      if (!space) leading = false, end = pos + w;
      pos += w;
    }
    return leading ? s.substr(s.size(), 0) : s.substr(begin, end - begin);
  };
  std::string s;
  std::function<void(size_t)> each = [&](size_t depth) {
    ASSERT_EQ(TrimSpace(s), reference(s)) << ::testing::PrintToString(s);
    if (depth == 5) return;
    for (char c : alphabet) {
      s.push_back(c);
      each(depth + 1);
      s.pop_back();
    }
  };
  each(0);
}

TEST(TextTest, Classes) {
  struct Case {
    char32_t r;
    bool letter, digit, number, print;
  };
  const std::vector<Case> cases = {
      {'a', true, false, false, true},
      {'Z', true, false, false, true},
      {U'я', true, false, false, true},
      {U'中', true, false, false, true},
      {0x01C5, true, false, false, true},  // Lt
      {0x02B0, true, false, false, true},  // Lm
      {'7', false, true, true, true},
      {0x0663, false, true, true, true},   // Arabic-Indic three
      {0x216B, false, false, true, true},  // Roman numeral twelve, Nl
      {0x00BD, false, false, true, true},  // one half, No
      {'_', false, false, false, true},
      {'-', false, false, false, true},
      {' ', false, false, false, true},
      {0x0301, false, false, false, true},   // combining acute, Mn
      {0x1F600, false, false, false, true},  // So
      {0x00A0, false, false, false, false},
      {0x2028, false, false, false, false},
      {0x00AD, false, false, false, false},  // soft hyphen, Cf
      {0x200B, false, false, false, false},
      {'\t', false, false, false, false},
      {0x7F, false, false, false, false},
      {0x0378, false, false, false, false},  // unassigned
      {0xE000, false, false, false, false},  // private use
      {0x10FFFF, false, false, false, false},
      {0x110000, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.r));
    EXPECT_EQ(IsLetter(c.r), c.letter);
    EXPECT_EQ(IsDigit(c.r), c.digit);
    EXPECT_EQ(IsNumber(c.r), c.number);
    EXPECT_EQ(IsPrint(c.r), c.print);
  }
}

TEST(TextTest, RuneCaseMapping) {
  struct Case {
    char32_t r, lower, upper, fold;
  };
  const std::vector<Case> cases = {
      {'A', 'a', 'A', 'a'},
      {'z', 'z', 'Z', 'z'},
      {'5', '5', '5', '5'},
      {U'Ё', U'ё', U'Ё', U'ё'},
      {U'ß', U'ß', U'ß', U'ß'},          // no single upper case letter
      {0x1E9E, U'ß', 0x1E9E, U'ß'},      // capital sharp s
      {0x0130, 'i', 0x0130, 0x0130},     // capital I with dot
      {0x0131, 0x0131, 'I', 0x0131},     // dotless i
      {0x01C5, 0x01C6, 0x01C4, 0x01C6},  // title case Dž
      {0x212A, 'k', 0x212A, 'k'},        // Kelvin sign
      {0x017F, 0x017F, 'S', 's'},        // long s
      {U'ς', U'ς', U'Σ', U'σ'},
      {0x1F80, 0x1F80, 0x1F88, 0x1F80},  // alpha with psili and ypogegrammeni
      {0x1F88, 0x1F80, 0x1F88, 0x1F80},
      {0x0100, 0x0101, 0x0100, 0x0101},  // alternating upper/lower runs
      {0x0101, 0x0101, 0x0100, 0x0101},
      {0x10400, 0x10428, 0x10400, 0x10428},  // Deseret
      {0x13A0, 0xAB70, 0x13A0, 0x13A0},      // Cherokee folds to the capitals
      {0xAB70, 0xAB70, 0x13A0, 0x13A0},
      {0x110000, 0x110000, 0x110000, 0x110000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.r));
    EXPECT_EQ(ToLowerRune(c.r), c.lower);
    EXPECT_EQ(ToUpperRune(c.r), c.upper);
    EXPECT_EQ(FoldRune(c.r), c.fold);
  }
}

TEST(TextTest, StringCaseMapping) {
  EXPECT_EQ(ToUpper("Отчёт за 2024 год"), "ОТЧЁТ ЗА 2024 ГОД");
  EXPECT_EQ(ToLower("Отчёт ЗА 2024 Год"), "отчёт за 2024 год");
  EXPECT_EQ(ToUpper("straße"), "STRAßE");
  // Invalid bytes pass through untouched.
  EXPECT_EQ(ToUpper("a\xFFz\xE2\x82"), "A\xFFZ\xE2\x82");
  EXPECT_EQ(ToLower("\xC0\xAFQ"), "\xC0\xAFq");
  // The byte length may change.
  EXPECT_EQ(ToUpper("\u023F"), "\u2C7E");
  EXPECT_EQ(ToLower("\u023A"), "\u2C65");
  EXPECT_EQ(ToLower("İ"), "i");
}

TEST(TextTest, StringCaseMappingAgreesWithMappingEachCharacter) {
  auto by_rune = [](std::string_view s, char32_t (*map)(char32_t)) {
    std::string out;
    for (size_t pos = 0; pos < s.size();) {
      char32_t r;
      size_t w = DecodeRune(s, pos, &r);
      if (w == 1 && static_cast<unsigned char>(s[pos]) >= 0x80) {
        out.push_back(s[pos]);
      } else {
        AppendRune(out, map(r));
      }
      pos += w;
    }
    return out;
  };
  // ASCII before, between and after other characters and invalid bytes.
  const std::string pieces[] = {"", "É", "\xFF", "\u212A", "İ", "\u023A", "\xE2\x82"};
  for (const std::string& a : pieces) {
    for (const std::string& b : pieces) {
      for (const std::string& s :
           {"Content-Type" + a, a + "Content-Type", "Ab" + a + "Cd" + b + "eF", a + b}) {
        EXPECT_EQ(ToLower(s), by_rune(s, ToLowerRune)) << ::testing::PrintToString(s);
        EXPECT_EQ(ToUpper(s), by_rune(s, ToUpperRune)) << ::testing::PrintToString(s);
      }
    }
  }
}

TEST(TextTest, FoldFullExpandsWhereUnicodeDoes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Hello", "hello"},
      {"İstanbul", "i\u0307stanbul"},
      {"Straße", "strasse"},
      {"ẞ", "ss"},
      {"\uFB01le", "file"},    // the "fi" ligature
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},  // final and other sigma alike
      {"\u212A", "k"},         // KELVIN SIGN
      {"ПРИВЕТ", "привет"},
      {"a\xFFb\xE2\x82", "a\xFFb\xE2\x82"},  // invalid bytes stay
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(FoldFull(in), want) << in;
  EXPECT_LT(FoldFull("istanbul"), FoldFull("İstanbul"));
}

TEST(TextTest, EqualFold) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"Go", "GO", true},
      {"Content-Type", "content-type", true},
      {"Отчёт", "ОТЧЁТ", true},
      {"отчёт", "отчет", false},
      {"k", "\u212A", true},
      {"K", "\u212A", true},
      {"s", "\u017F", true},
      {"S", "\u017F", true},
      {"σ", "ς", true},
      {"Σ", "ς", true},
      {"ß", "\u1E9E", true},
      {"ß", "ss", false},
      {"İ", "i", false},
      {"ı", "I", false},
      {"\u01C4", "\u01C5", true},
      {"a", "ab", false},
      {"ab", "a", false},
      {"\xFF", "\xFF", true},
      {"\xFF", "\xFE", false},
      {"\xFF", "\uFFFD", false},
      {"\uFFFD", "\uFFFD", true},
      {"A\xE2\x82", "a\xE2\x82", true},
      {"a\xE2\x82", "a\xE2\x83", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a) + " " + ::testing::PrintToString(c.b));
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal);
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal);
  }
}

TEST(TextTest, AsciiHelpersLeaveOtherBytesAlone) {
  EXPECT_EQ(AsciiLower("Content-TYPE: Ёж\xFF"), "content-type: Ёж\xFF");
  EXPECT_TRUE(AsciiEqualFold("WWW-Authenticate", "www-authenticate"));
  EXPECT_TRUE(AsciiEqualFold("", ""));
  EXPECT_FALSE(AsciiEqualFold("Ёж", "ёж"));
  EXPECT_FALSE(AsciiEqualFold("k", "\u212A"));
  EXPECT_FALSE(AsciiEqualFold("abc", "ab"));
  EXPECT_FALSE(AsciiEqualFold("[", "{"));  // 0x5B and 0x7B differ only in the case bit
  EXPECT_TRUE(IsAscii(""));
  EXPECT_TRUE(IsAscii(std::string("Host\x7F\0", 6)));
  EXPECT_FALSE(IsAscii("Hos\x80t"));
  EXPECT_FALSE(IsAscii("Ёж"));
}

}  // namespace
}  // namespace vantrell::base
