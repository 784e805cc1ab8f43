#include "internal/domain/traffic/body.h"

#include <gtest/gtest.h>

#include <string>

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
