#include "internal/base/http.h"

#include <gtest/gtest.h>

#include <utility>

namespace vantrell::base {
namespace {

TEST(Http, TokensAndCanonicalNames) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"content-type", "Content-Type"},
      {"WWW-Authenticate", "Www-Authenticate"},
      {"sec-websocket-key", "Sec-Websocket-Key"},
      {"x--y", "X--Y"},
      {"te", "Te"},
      {"bad name", "bad name"},
      // A byte outside the token set late in the name undoes the case already changed.
      {"CONTENT-TYPE:", "CONTENT-TYPE:"},
      {"x-forwarded-for\x7f", "x-forwarded-for\x7f"},
      {"ünicode", "ünicode"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalHeaderName(c.in), c.out) << c.in;
  EXPECT_TRUE(IsToken("GET"));
  EXPECT_TRUE(IsToken("x-a!#$%&'*+.^_`|~9"));
  EXPECT_FALSE(IsToken(""));
  EXPECT_FALSE(IsToken("a b"));
  EXPECT_FALSE(IsToken("a:b"));
  EXPECT_FALSE(IsToken("a\x80"));
}

TEST(Http, ReasonPhrases) {
  const std::pair<int, std::string_view> cases[] = {
      {200, "OK"},
      {404, "Not Found"},
      {418, "I'm a teapot"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {416, "Requested Range Not Satisfiable"},
      {422, "Unprocessable Entity"},
      {0, ""},
      {306, ""},
      {999, ""},
      {299, ""},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(ReasonPhrase(code), want) << code;
}

}  // namespace
}  // namespace vantrell::base
