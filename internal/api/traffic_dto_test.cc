#include "internal/api/traffic_dto.h"

#include <gtest/gtest.h>

namespace vantrell::api {
namespace {

namespace traffic = domain::traffic;

std::string Compact(const json::Value& v) { return json::Write(v, json::Indent::kNone); }

TEST(ApiTrafficDto, SummariesLeaveOutEmptyFailureAndMissingStream) {
  traffic::Summary s;
  s.id = "e1";
  s.sequence = 7;
  s.scheme = "https";
  s.state = "completed";
  s.method = "GET";
  s.host = "api.test:8443";
  s.path = "/a?b=1";
  s.status_code = 200;
  s.status_class = "success";
  s.started_at = base::Time::FromUnix(1700000000, 500000000, 3 * 3600);
  s.total_ms = 12.5;
  EXPECT_EQ(Compact(ToJson(ToSummaryDTO(s))),
            R"({"id":"e1","sequence":7,"scheme":"https","state":"completed","method":"GET",)"
            R"("host":"api.test:8443","path":"/a?b=1","statusCode":200,"statusText":"OK",)"
            R"("statusClass":"success","requestSize":0,"responseSize":0,"responseKind":"",)"
            R"("clientAddress":"","startedAt":"2023-11-15T01:13:20.5+03:00","durationMs":12.5,)"
            R"("mockId":"","mockName":"","intervention":""})");
  s.status_code = 101;
  s.failure_message = "обрыв";
  s.stream = traffic::Stream{3, 4, 100, 200, 1, std::chrono::milliseconds(1500)};
  json::Value v = ToJson(ToSummaryDTO(s));
  EXPECT_EQ(v.at("statusText").as_string(), "Switching Protocols");
  EXPECT_EQ(v.at("failureMessage").as_string(), "обрыв");
  EXPECT_EQ(Compact(v.at("stream")),
            R"({"messagesIn":3,"messagesOut":4,"bytesIn":100,"bytesOut":200,"dropped":1,)"
            R"("durationMs":1500})");
}

TEST(ApiTrafficDto, BodyPreviews) {
  // A JSON body of 600000 bytes whose byte 524288 falls inside a two-byte character.
  std::string json_body(524287, 'a');
  json_body += "ж";  // bytes 524287 and 524288
  json_body.resize(600000, 'b');
  BodyDTO cut = ToBodyDTO(json_body, true, 600000, "application/json", "json", false);
  EXPECT_TRUE(cut.preview);
  EXPECT_TRUE(cut.base64.empty());
  EXPECT_EQ(cut.text.size(), 524287u);
  EXPECT_EQ(cut.size, 600000);

  BodyDTO binary = ToBodyDTO("hello", true, 5, "application/octet-stream", "binary", false);
  EXPECT_EQ(binary.base64, "aGVsbG8=");
  EXPECT_TRUE(binary.text.empty());
  EXPECT_FALSE(binary.preview);

  BodyDTO invalid = ToBodyDTO("a\xff", true, 2, "text/plain", "text", false);
  EXPECT_EQ(invalid.base64, "Yf8=");

  std::string image(2 * 1024 * 1024, '\x89');
  BodyDTO whole =
      ToBodyDTO(image, true, static_cast<int64_t>(image.size()), "image/png", "image", false);
  EXPECT_EQ(whole.base64.size(), (image.size() + 2) / 3 * 4);
  BodyDTO partial = ToBodyDTO(image, false, 11 * 1024 * 1024, "image/png", "image", true);
  EXPECT_TRUE(partial.base64.empty());
  EXPECT_TRUE(partial.text.empty());
  EXPECT_TRUE(partial.preview);
  EXPECT_TRUE(partial.truncated);

  EXPECT_EQ(Compact(ToJson(ToBodyDTO("", true, 0, "", "", false))),
            R"({"kind":"empty","mediaType":"","size":0,"truncated":false,"preview":false})");
  // Complete bytes are never trimmed, even when they end in a broken character.
  EXPECT_EQ(ToBodyDTO("ab\xd0", true, 3, "", "text", false).base64, "YWLQ");
  EXPECT_EQ(ToBodyDTO("ab\xd0", false, 9, "", "text", false).text, "ab");
}

TEST(ApiTrafficDto, HeadersSortByLowerCaseNameKeepingValueOrder) {
  traffic::Header h;
  h["X-B"] = {"1", "0"};
  h["a"] = {"2"};
  h["X-b"] = {"3"};
  std::vector<HeaderEntryDTO> entries = ToHeaderEntries(h);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_EQ(entries[1].name + entries[1].value + entries[2].name + entries[2].value, "X-B1X-B0");
  EXPECT_EQ(entries[3].name, "X-b");
  EXPECT_TRUE(ToHeaderEntries({}).empty());
}

TEST(ApiTrafficDto, DetailsMessagesAndEndpoints) {
  traffic::Detail d;
  d.id = "e";
  d.status_code = 101;
  d.stream = traffic::Stream{};
  d.origin = "client";
  json::Value v = ToJson(ToDetailDTO(d, "", true, "", true));
  EXPECT_FALSE(v.as_object().contains("failureStage"));
  EXPECT_FALSE(v.as_object().contains("failureMessage"));
  EXPECT_TRUE(v.at("summary").as_object().contains("stream"));
  EXPECT_EQ(v.at("requestHeaders"), json::Value(json::Array()));
  EXPECT_EQ(v.at("origin").as_string(), "client");
  d.stream.reset();
  d.status_code = 200;
  EXPECT_FALSE(
      ToJson(ToDetailDTO(d, "", true, "", true)).at("summary").as_object().contains("stream"));

  std::vector<traffic::Message> messages = {
      {"e", 1, "in", "close", 2, std::chrono::microseconds(2500), "\x03\xe8", false},
      {"e", 2, "out", "binary", 3, std::chrono::milliseconds(3), "abc", true},
  };
  json::Value list = ToJson(ExchangeMessagesDTO{"e", ToMessageDTOs(messages)});
  const json::Value& close = list.at("messages").as_array()[0];
  EXPECT_EQ(close.at("body").as_string(), "\x03\xef\xbf\xbd");  // sent as text
  EXPECT_EQ(close.at("offsetMs").as_double(), 2.5);
  EXPECT_EQ(close.at("direction").as_string(), "in");
  EXPECT_EQ(list.at("messages").as_array()[1].at("body").as_string(), "YWJj");
  EXPECT_EQ(Compact(ToJson(ExchangeMessagesDTO{"e", {}})), R"({"exchangeId":"e","messages":[]})");

  EXPECT_EQ(Compact(ToJson(ToEndpointDTOs({{"h", "/p", "GET", 2, 1, base::Time::FromUnix(5)}})[0])),
            R"({"host":"h","path":"/p","method":"GET","count":2,"failures":1,)"
            R"("lastAt":"1970-01-01T00:00:05Z"})");
}

TEST(ApiTrafficDto, PreviewsWithoutASession) {
  traffic::Detail d;
  d.request_body = "inline";
  d.response_body = "head";
  d.response_truncated = true;
  auto [req, req_complete] = LoadPreview(nullptr, "request", "text", d);
  EXPECT_EQ(req, "inline");
  EXPECT_TRUE(req_complete);
  auto [resp, resp_complete] = LoadPreview(nullptr, "response", "text", d);
  EXPECT_EQ(resp, "head");
  EXPECT_FALSE(resp_complete);
  d.request_body_ref = "f.bin";
  EXPECT_FALSE(LoadPreview(nullptr, "request", "text", d).second);
  EXPECT_EQ(LoadPreview(nullptr, "Response", "text", d), (std::pair<std::string, bool>{"", false}));
}

}  // namespace
}  // namespace vantrell::api
