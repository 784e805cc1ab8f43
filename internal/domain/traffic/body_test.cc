#include "internal/domain/traffic/body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "internal/base/text.h"

namespace vantrell::domain::traffic {
namespace {

struct MediaCase {
  std::string content_type;
  std::string sample;
  std::string essence;
  std::string charset;
  std::string kind;
};

TEST(TrafficDetectMediaType, Table) {
  const MediaCase cases[] = {
      {"Application/JSON; charset=UTF-8", "", "application/json", "UTF-8", "json"},
      {"application/problem+json", "", "application/problem+json", "", "json"},
      {"image/svg+xml", "<svg/>", "image/svg+xml", "", "image"},
      {"text/html; charset=\"koi8-r\"", "", "text/html", "koi8-r", "html"},
      {"application/xhtml+xml", "", "application/xhtml+xml", "", "html"},
      {"application/atom+xml", "", "application/atom+xml", "", "xml"},
      {"text/xml", "", "text/xml", "", "xml"},
      {"multipart/form-data; boundary=x", "", "multipart/form-data", "", "form"},
      {"application/x-www-form-urlencoded", "a=1", "application/x-www-form-urlencoded", "", "form"},
      {"application/javascript", "", "application/javascript", "", "text"},
      {"text", "", "text", "", "empty"},  // a lone type parses; an empty sample sniffs "empty"
      // Parameters that do not parse keep the whole lower-cased text; "text/" still wins.
      {"text/html;;", "", "text/html;;", "", "text"},
      {"  TEXT/Plain ;  ", "", "text/plain", "", "text"},  // one trailing ";" is fine
      {"text/plain; a=1; a=2", "", "text/plain; a=1; a=2", "", "text"},
      {"text/plain; a=1; a=1", "", "text/plain", "", "text"},
      {"text/", "x", "text/", "", "text"},
      {"text/plain; charset*=utf-8''%D0%AF", "", "text/plain", "Я", "text"},
      {"text/plain; charset*0=ut; charset*1=f-8", "", "text/plain", "utf-8", "text"},
      {"application/octet-stream", "", "application/octet-stream", "", "empty"},
      {"application/octet-stream", "hello", "application/octet-stream", "", "text"},
      {"", "", "", "", "empty"},
      {"", "  {\"a\":1}  ", "", "", "json"},
      {"", "[1,2", "", "", "text"},
      {"", "<?xml version=\"1.0\"?><a/>", "", "", "xml"},
      {"", "<!DOCTYPE HTML><html>", "", "", "html"},
      {"", std::string("ab\0cd", 5), "", "", "binary"},
      {"", "a\x1b[0m", "", "", "binary"},
      {"", "\xff\xfe", "", "", "binary"},
      {"", " \n\t\r\n", "", "", "text"},
      {"", "привет", "", "", "text"},
      {"", "\xd0", "", "", "binary"},  // not cut: a lone lead byte is invalid
  };
  for (const auto& c : cases) {
    MediaType mt = DetectMediaType(c.content_type, c.sample);
    EXPECT_EQ(mt.essence, c.essence) << c.content_type;
    EXPECT_EQ(mt.charset, c.charset) << c.content_type;
    EXPECT_EQ(mt.kind, c.kind) << c.content_type << " / " << c.sample;
  }
}

// Content types with no parameter or one, which take shorter ways, read as they do with
// another parameter put first, which takes them the whole way through the parameter list.
TEST(TrafficParseContentType, ShortWaysAgreeWithTheWholeList) {
  const std::pair<std::string, ContentType> cases[] = {
      {"application/octet-stream", {true, "application/octet-stream", ""}},
      {"  Image/PNG\t", {true, "image/png", ""}},
      {"\u00A0text/plain\u3000", {true, "text/plain", ""}},  // Unicode white space trims
      {"TEXT/PLA\u0130N", {true, "text/plain", ""}},         // Unicode lower case first
      {"text", {true, "text", ""}},
      {"application/vnd.api+json", {true, "application/vnd.api+json", ""}},
      {"", {false, "", ""}},
      {" ", {false, "", ""}},
      {"text/", {false, "", ""}},
      {"/plain", {false, "", ""}},
      {"text/plain/x", {false, "", ""}},
      {"text /plain", {false, "", ""}},
      {"text/pl\xFFin", {false, "", ""}},
      {"text/\"plain\"", {false, "", ""}},
      {"t\u00E9xt/plain", {false, "", ""}},
      {"application/json; charset=utf-8", {true, "application/json", "utf-8"}},
      {"Text/HTML ;  CharSet = \"KOI8-R\"  ", {true, "text/html", "KOI8-R"}},
      {"text/plain;charset=\"a\\\"b\\c\"", {true, "text/plain", "a\"b\\c"}},
      {"text/plain; format=flowed", {true, "text/plain", ""}},
      {"text/plain; charset=utf-8;", {true, "text/plain", "utf-8"}},
      {"text/plain; charset=utf-8 x", {false, "", ""}},
      {"text/plain; charset=", {false, "", ""}},
      {"text/plain; charset", {false, "", ""}},
      {"text/plain; charset=\"open", {false, "", ""}},
      {"text/plain; =utf-8", {false, "", ""}},
      {"text/plain; charset*=utf-8''%D0%AF", {true, "text/plain", "\u042F"}},
      {"text/plain; charset*0=ut", {true, "text/plain", "ut"}},
      {"bad type; charset=utf-8", {false, "", ""}},
  };
  for (const auto& [type, want] : cases) {
    SCOPED_TRACE(::testing::PrintToString(type));
    ContentType got = ParseContentType(type);
    EXPECT_EQ(got.parsed, want.parsed);
    EXPECT_EQ(got.essence, want.essence);
    EXPECT_EQ(got.charset, want.charset);
    std::string longer = type;
    longer.insert(std::min(type.find(';'), type.size()), "; vt-other=1");
    ContentType whole = ParseContentType(longer);
    EXPECT_EQ(got.parsed, whole.parsed);
    EXPECT_EQ(got.essence, whole.essence);
    EXPECT_EQ(got.charset, whole.charset);
  }
}

// The sniff's test for binary bytes against a plain walk over the sample: binary when a
// byte outside ASCII does not start a valid character or a byte is a control other than
// \t \n \v \f \r.
TEST(TrafficDetectMediaType, BinaryAsByAPlainWalk) {
  auto binary = [](std::string_view s) {
    for (size_t pos = 0; pos < s.size();) {
      auto u = static_cast<unsigned char>(s[pos]);
      if (u < 9 || (u >= 14 && u <= 31)) return true;
      size_t w = base::DecodeRune(s, pos, nullptr);
      if (w == 1 && u >= 0x80) return true;
      pos += w;
    }
    return false;
  };
  auto check = [&](const std::string& sample) {
    ASSERT_EQ(DetectMediaType("", sample).kind == kKindBinary, binary(sample))
        << ::testing::PrintToString(sample);
  };
  // Every byte value at every offset of a run of text, across the steps the scan takes.
  for (int b = 0; b < 256; ++b) {
    for (size_t at = 0; at <= 70; ++at) {
      std::string s(70, 'a');
      s.insert(at, 1, static_cast<char>(b));
      check(s);
    }
  }
  // Random mixtures of text and white space (U+007F among them), controls, characters and
  // invalid bytes.
  const std::string pieces[] = {
      "a",    "Z",    " ",    "\t",          "\n",   "\r",       "\v",           "\f",
      "\x7F", "\x1F", "\x0E", "\x08",        "\x01", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
      "\xD0", "\xFF", "\x80", "\xED\xA0\x80"};
  std::mt19937 rng(20240517);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const size_t len = rng() % 200;
    // Mostly plain letters, so that the long steps over text are taken too.
    while (s.size() < len) {
      s += rng() % 16 == 0 ? pieces[rng() % std::size(pieces)] : std::string("x");
    }
    check(s);
  }
}

TEST(TrafficDetectMediaType, CharacterCutAtTheSampleEndStaysText) {
  // 511 ASCII bytes and then a two-byte letter: the 512-byte sample ends with half of it.
  std::string body(511, 'a');
  body += "яяя";
  EXPECT_EQ(DetectBodyMediaType("", body).kind, "text");
  // A body that really ends in a broken character is still binary.
  std::string broken(100, 'a');
  broken += "\xd1";
  EXPECT_EQ(DetectBodyMediaType("", broken).kind, "binary");
  // Three bytes of a four-byte character cut off.
  std::string emoji(509, 'a');
  emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(DetectBodyMediaType("", emoji).kind, "text");
  // An invalid sequence at the cut (surrogate lead) is not mistaken for a cut character.
  std::string surrogate(510, 'a');
  surrogate += "\xED\xA0\x80";
  EXPECT_EQ(DetectBodyMediaType("", surrogate).kind, "binary");
  // A JSON document longer than the sample does not parse and falls to text.
  std::string long_json = "{\"a\":\"" + std::string(600, 'x') + "\"}";
  EXPECT_EQ(DetectBodyMediaType("", long_json).kind, "text");
}

TEST(TrafficIsJsonValue, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"{}", true},
      {"[]", true},
      {" {\"a\": [1, -2.5e+3, true, false, null, \"x\\u00e9\\n\"]} ", true},
      {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", true},
      {"1e999999", true},
      {"{\"a\":1,}", false},
      {"[1,]", false},
      {"[01]", false},
      {"[1.]", false},
      {"{\"a\" 1}", false},
      {"{1:2}", false},
      {"[\"\t\"]", false},
      {"[\"\\x\"]", false},
      {"[1] [2]", false},
      {"[1}", false},
      {"{\"a\":1]", false},
      {"", false},
      {"[tru]", false},
      {"// c\n[]", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(IsJsonValue(text), want) << text;
}

TEST(TrafficBody, TextualKinds) {
  for (const char* k : {"json", "form", "text", "html", "xml"}) EXPECT_TRUE(IsTextualKind(k));
  for (const char* k : {"empty", "image", "binary", ""}) EXPECT_FALSE(IsTextualKind(k));
}

}  // namespace
}  // namespace vantrell::domain::traffic
