#include "internal/base/hostname.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrell::base {
namespace {

std::string Labels(size_t count, size_t size) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += '.';
    out += std::string(size, 'a');
  }
  return out;
}

TEST(BaseHostNameTest, ChecksLimitsAndBytes) {
  struct Case {
    std::string host;
    bool ok;
    std::string error_part;
  };
  const std::string name253 = Labels(3, 63) + "." + std::string(61, 'b');  // 253 bytes
  ASSERT_EQ(name253.size(), 253u);
  const Case cases[] = {
      {"example.com", true, ""},
      {"example.com.", true, ""},
      {"a", true, ""},
      {"127.0.0.1", true, ""},
      {"::1", true, ""},
      {"2001:db8::8a2e:370:7334", true, ""},
      {"xn--e1afmkfd.xn--p1ai", true, ""},
      {"пример.рф", true, ""},
      {"under_score.test", true, ""},
      {std::string(63, 'x') + ".test", true, ""},
      {name253, true, ""},
      {name253 + ".", true, ""},
      {"", false, "пустое имя узла"},
      {name253 + "c", false, "длиннее 253 байт"},
      {std::string(64, 'x') + ".test", false, "длиннее 63 байт"},
      {"a..b", false, "пустая часть"},
      {".a", false, "пустая часть"},
      {"a b", false, "недопустимый символ"},
      {"a/b", false, "недопустимый символ"},
      {"a:b", false, "недопустимый символ"},
      {"fe80::1%eth0", false, "недопустимый символ"},
      {"[::1]", false, "недопустимый символ"},
      {std::string("a\0b", 3), false, "недопустимый символ"},
  };
  for (const auto& c : cases) {
    auto r = CheckHostName(c.host);
    EXPECT_EQ(r.has_value(), c.ok) << c.host;
    if (!c.ok && !r) {
      EXPECT_NE(r.error().Text().find(c.error_part), std::string::npos) << r.error().Text();
    }
  }
}

TEST(BaseHostNameTest, QuotesOnlyTheStartOfAHugeName) {
  auto r = CheckHostName(std::string(1 << 20, 'a'));
  ASSERT_FALSE(r);
  EXPECT_LT(r.error().Text().size(), 256u);
}

}  // namespace
}  // namespace vantrell::base
