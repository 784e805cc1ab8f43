#include "internal/domain/update/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrell::domain::update {
namespace {

TEST(Version, ParsesAndPrints) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.2.3", "1.2.3"},
      {"v1.2.3", "1.2.3"},
      {" v1.2.3 ", "1.2.3"},
      {"\t1.2.3\n", "1.2.3"},
      {"0.0.0", "0.0.0"},
      {"1.2.3-rc-1", "1.2.3-rc-1"},
      {"1.2.3-rc.1", "1.2.3-rc.1"},
      {"9223372036854775807.0.0", "9223372036854775807.0.0"},
  };
  for (const auto& [in, out] : cases) {
    auto v = ParseVersion(in);
    ASSERT_TRUE(v.has_value()) << in << ": " << v.error().Text();
    EXPECT_EQ(v->String(), out);
  }
  EXPECT_EQ(ParseVersion("1.2.3-rc-1")->prerelease, "rc-1");
  EXPECT_EQ(ParseVersion("1.2.3-0A.is-legal.--")->prerelease, "0A.is-legal.--");
}

TEST(Version, RefusesOtherShapesQuotingTheInput) {
  const char* bad[] = {"1.2", "1.2.3.4", "1.02.3", "1..3", "1.2.3-", "1.2.3+7", "-1.2.3", "1.-2.3",
                       "", "v", "vv1.2.3", "1.2.x", "9223372036854775808.0.0", "1.2. 3", "01.2.3",
                       // A sign, or a pre-release outside SemVer's characters, never passes:
                       // the text ends up in a file name.
                       "1.+2.3", "+1.2.3", "1.2.+3", "1.0.0-x/../../pwn", "1.0.0-x/y", "1.0.0-a..b",
                       "1.0.0-a.", "1.0.0-.a", "1.0.0-a_b", "1.0.0-a b", "1.0.0-\xd0\xb1"};
  for (const char* in : bad) {
    auto v = ParseVersion(in);
    ASSERT_FALSE(v.has_value()) << in;
    EXPECT_TRUE(base::Is(v.error(), ErrBadVersion)) << in;
  }
  EXPECT_EQ(ParseVersion("1.02.3").error().Text(),
            "версия должна иметь вид 1.2.3 или 1.2.3-beta.1: \"1.02.3\"");
  EXPECT_EQ(ParseVersion(" v1.2 ").error().Text(),
            "версия должна иметь вид 1.2.3 или 1.2.3-beta.1: \" v1.2 \"");
}

TEST(Version, OrdersBySemverPrecedence) {
  const std::vector<std::string> chain = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                          "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                          "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                          "1.1.0",       "2.0.0"};
  for (size_t i = 0; i < chain.size(); ++i) {
    for (size_t j = 0; j < chain.size(); ++j) {
      Version a = ParseVersion(chain[i]).value(), b = ParseVersion(chain[j]).value();
      int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(a.Compare(b), want) << chain[i] << " vs " << chain[j];
      EXPECT_EQ(a.Newer(b), want > 0);
    }
  }
  auto cmp = [](const char* a, const char* b) {
    return ParseVersion(a).value().Compare(ParseVersion(b).value());
  };
  EXPECT_EQ(cmp("1.0.0-01", "1.0.0-1"), 0);
  EXPECT_EQ(cmp("10.0.0", "9.0.0"), 1);
  // An identifier beyond 64 bits is not numeric, so it ranks above a number.
  EXPECT_EQ(cmp("1.0.0-99999999999999999999", "1.0.0-5"), 1);
  EXPECT_EQ(cmp("1.0.0-99999999999999999999", "1.0.0-a"), -1);
}

}  // namespace
}  // namespace vantrell::domain::update
