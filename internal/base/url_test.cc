// The lenient URL reading: request targets, edited URLs and typed addresses.
#include "internal/base/url.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vantrell::base {
namespace {

TEST(Targets, EscapedPath) {
  struct Case {
    std::string raw;
    std::string escaped;
  } cases[] = {
      {"/a/b", "/a/b"},         {"/%41", "/%41"},  // a valid encoding is kept as written
      {"/a b", "/a%20b"},                          // re-escaped from the decoded path
      {"/\xC3\xBC", "/%C3%BC"},                    // raw bytes of a UTF-8 path
      {"/a%2Fb", "/a%2Fb"},     {"/(x)!*", "/(x)!*"}, {"/x\"y", "/x%22y"}, {"", ""},
  };
  for (const auto& c : cases) {
    auto t = ParseOriginTarget(c.raw);
    ASSERT_TRUE(t.has_value()) << c.raw;
    EXPECT_EQ(t->EscapedPath(), c.escaped) << c.raw;
  }
  EXPECT_FALSE(ParseOriginTarget("/bad%zz").has_value());
  EXPECT_FALSE(ParseOriginTarget("/bad%4").has_value());
}

TEST(Targets, EscapedPathKeepsARawPathOfTheAllowedBytesOnly) {
  // Unreserved bytes, sub-delimiters, ":", "@", "/", brackets, braces and "%" stand as
  // written; a path with any other byte is escaped again from its decoded form.
  const std::string_view kept =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=:@[]{}/";
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (c == '%' || c == '?' || b < 0x20 || b == 0x7f) continue;  // not a byte of a raw path
    SCOPED_TRACE(b);
    auto t = ParseOriginTarget(std::string("/a") + c + "%41");
    ASSERT_TRUE(t.has_value());
    if (kept.find(c) != std::string_view::npos) {
      EXPECT_EQ(t->EscapedPath(), std::string("/a") + c + "%41");
    } else {
      EXPECT_EQ(t->EscapedPath(), fmt::format("/a%{:02X}A", static_cast<unsigned char>(c)));
    }
  }
}

TEST(Targets, AbsoluteForm) {
  auto t = ParseAbsoluteTarget("HTTP://user:pw@Api.Example.TEST:8080/p%20q?a=1&b");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->scheme, "http");
  EXPECT_EQ(t->host, "Api.Example.TEST:8080");
  EXPECT_EQ(t->Hostname(), "Api.Example.TEST");
  EXPECT_EQ(t->Port(), "8080");
  EXPECT_EQ(t->RequestUri(), "/p%20q?a=1&b");
  EXPECT_EQ(t->String(), "http://Api.Example.TEST:8080/p%20q?a=1&b");

  auto v6 = ParseAbsoluteTarget("http://[::1]:9/");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->Hostname(), "::1");
  EXPECT_EQ(v6->Port(), "9");
  auto bare = ParseAbsoluteTarget("http://host");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->RequestUri(), "/");

  for (const char* bad :
       {"http:/x", "http://a b/", "http://h:8x/", "http://h/\x01", "//h/", "http://[::1/"}) {
    EXPECT_FALSE(ParseAbsoluteTarget(bad).has_value()) << bad;
  }
}

TEST(Targets, EditedUrlsAreLenient) {
  auto t = ParseEditedUrl("https://api.test/a b?q=x y#frag");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->String(), "https://api.test/a%20b?q=x%20y");
  EXPECT_FALSE(ParseEditedUrl("/no/scheme").has_value());
  EXPECT_FALSE(ParseEditedUrl("http:///no-host").has_value());
  EXPECT_FALSE(ParseEditedUrl("http://h/\r\nX: 1").has_value());
}

TEST(Targets, TypedAddressesKeepTheFragmentAndMayLackAHost) {
  auto t = ParseUrl("HTTPS://api.test/a b?q=x y#part");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->scheme, "https");
  EXPECT_EQ(t->fragment, "part");
  EXPECT_EQ(t->String(), "https://api.test/a%20b?q=x%20y#part");
  auto empty = ParseUrl("https:///p");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->host, "");
  EXPECT_EQ(empty->path, "/p");
  auto ftp = ParseUrl("ftp://h/x");
  ASSERT_TRUE(ftp.has_value());
  EXPECT_EQ(ftp->scheme, "ftp");
  struct Bad {
    std::string text;
    std::string error;
  } bad[] = {
      {"http://a b/", "недопустимый символ в имени узла \"a b\""},
      {"http://h:8x/", "недопустимый порт в \"h:8x\""},
      {"http://h/%zz", "недопустимая escape-последовательность \"%zz\""},
      {"http://h/\r\nX: 1", "недопустимый символ в адресе"},
  };
  for (const auto& c : bad) {
    auto r = ParseUrl(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace vantrell::base
