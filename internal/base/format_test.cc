#include "internal/base/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrell::base {
namespace {

using namespace std::string_literals;

TEST(FormatTest, Quote) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x01", R"("\x01")"},
      {"\0"s, R"("\x00")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"\xff", R"("\xff")"},
      {"a\xE2\x82", R"("a\xe2\x82")"},  // truncated sequence, byte by byte
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"Привет", R"("Привет")"},
      {"日本語", R"("日本語")"},
      {"\U0001F600", "\"\U0001F600\""},
      {"\uFFFD", "\"\uFFFD\""},
      {"\u0301", "\"\u0301\""},  // combining mark
      {"\u00a0", R"("\u00a0")"},
      {"\u0085", R"("\u0085")"},
      {"\u00ad", R"("\u00ad")"},
      {"\u2028", R"("\u2028")"},
      {"\u200b\ufeff", R"("\u200b\ufeff")"},
      {"\ue000", R"("\ue000")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"\U0010FFFF", R"("\U0010ffff")"},
      {"'single'", R"("'single'")"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(Quote(in), want) << ::testing::PrintToString(in);
  }
}

}  // namespace
}  // namespace vantrell::base
