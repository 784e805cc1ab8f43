#include "internal/base/query.h"

#include <gtest/gtest.h>

#include "internal/base/multipart.h"

namespace vantrell::base {
namespace {

TEST(Query, ParsesLikeAFormAndDropsBadPieces) {
  struct Case {
    const char* in;
    QueryValues want;
    bool error;
  } cases[] = {
      {"b=2&a=1&a=3", {{"a", {"1", "3"}}, {"b", {"2"}}}, false},
      {"a&&=x&c=", {{"", {"x"}}, {"a", {""}}, {"c", {""}}}, false},
      {"q=a+b%20c&%41=%e2%82%ac", {{"A", {"\xe2\x82\xac"}}, {"q", {"a b c"}}}, false},
      {"a=1;b=2&c=3", {{"c", {"3"}}}, true},
      {"a=%zz&b=%4&c=%", {}, true},
      {"x=1#frag", {{"x", {"1#frag"}}}, false},
  };
  for (const auto& c : cases) {
    ParsedQuery got = ParseQuery(c.in);
    EXPECT_EQ(got.values, c.want) << c.in;
    EXPECT_EQ(got.error.has_value(), c.error) << c.in;
  }
}

TEST(Query, EncodesNamesInByteOrder) {
  EXPECT_EQ(EncodeQuery({{"b", {"2"}}, {"a", {"1", "3"}}, {"Z", {""}}}), "Z=&a=1&a=3&b=2");
  EXPECT_EQ(QueryEscape("a b+c/ж~-._"), "a+b%2Bc%2F%D0%B6~-._");
  EXPECT_EQ(EncodeQuery({}), "");
}

TEST(Multipart, ExactBytes) {
  MultipartWriter w("B");
  EXPECT_EQ(w.ContentType(), "multipart/form-data; boundary=B");
  w.AddField("a", "1");
  w.AddField("q\"\\\n", "x\r\ny");
  EXPECT_EQ(w.Finish(),
            "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1"
            "\r\n--B\r\nContent-Disposition: form-data; name=\"q%22\\%0A\"\r\n\r\nx\r\ny"
            "\r\n--B--\r\n");
  EXPECT_EQ(MultipartWriter("B").Finish(), "\r\n--B--\r\n");
  MultipartWriter random;
  EXPECT_EQ(random.Boundary().size(), 60u);
  EXPECT_EQ(random.Boundary().find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace vantrell::base
