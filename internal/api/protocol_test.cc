#include "internal/api/protocol.h"

#include <gtest/gtest.h>

namespace vantrell::api::protocol {
namespace {

TEST(ApiProtocol, MalformedMessagesAreErrorsNeverCrashes) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // the text, or "" for any parse error of the JSON reader
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"not JSON", "call", ""},
      {"cut short", R"({"t":"call","c":1,"m":1,"a":[)", ""},
      {"trailing garbage", R"({"t":"cancel","c":1} x)", ""},
      {"invalid UTF-8 in a key", "{\"t\xff\":\"call\"}", ""},
      {"nested too deep", std::string(100000, '['), ""},
      {"a list", "[]", "сообщение моста должно быть объектом JSON"},
      {"a number", "7", "сообщение моста должно быть объектом JSON"},
      {"no kind", R"({"c":1})", "в сообщении моста нет вида «t»"},
      {"kind not text", R"({"t":1,"c":1})", "в сообщении моста нет вида «t»"},
      {"call without key", R"({"t":"call","m":1})", "в сообщении моста нет ключа вызова «c»"},
      {"key an object", R"({"t":"call","c":{},"m":1})", "в сообщении моста нет ключа вызова «c»"},
      {"key null", R"({"t":"cancel","c":null})", "в сообщении моста нет ключа вызова «c»"},
      {"no method", R"({"t":"call","c":"k"})", "в вызове нет номера метода «m»"},
      {"method text", R"({"t":"call","c":"k","m":"1"})", "в вызове нет номера метода «m»"},
      {"method fraction", R"({"t":"call","c":"k","m":1.5})", "в вызове нет номера метода «m»"},
      {"method negative", R"({"t":"call","c":"k","m":-1})", "номер метода «m» вне диапазона"},
      {"method too big", R"({"t":"call","c":"k","m":4294967296})",
       "номер метода «m» вне диапазона"},
      {"method huge", R"({"t":"call","c":"k","m":18446744073709551615})",
       "номер метода «m» вне диапазона"},
      {"arguments an object", R"({"t":"call","c":"k","m":1,"a":{}})",
       "аргументы вызова «a» должны быть списком"},
      {"arguments text", R"({"t":"call","c":"k","m":1,"a":"x"})",
       "аргументы вызова «a» должны быть списком"},
      {"too long", R"({"t":"other","x":")" + std::string(kMaxMessage, 'x') + R"("})",
       "сообщение моста слишком длинное"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = Parse(c.text);
    ASSERT_FALSE(in);
    if (!c.error.empty()) {
      EXPECT_EQ(in.error().Text(), c.error);
    }
  }
}

TEST(ApiProtocol, WellFormedMessagesAtTheirLimits) {
  auto call = Parse(R"({"t":"call","c":"k","m":4294967295,"a":[1,"x",null],"extra":true})");
  ASSERT_TRUE(call) << call.error().Text();
  EXPECT_EQ(call->kind, Incoming::Kind::kCall);
  EXPECT_EQ(call->method, 4294967295u);
  EXPECT_EQ(call->args.size(), 3u);
  EXPECT_EQ(call->key_text, "\"k\"");

  auto no_args = Parse(R"({"t":"call","c":7,"m":0,"a":null})");
  ASSERT_TRUE(no_args);
  EXPECT_TRUE(no_args->args.empty());
  EXPECT_EQ(no_args->key_text, "7");

  auto cancel = Parse(R"({"t":"cancel","c":7})");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->kind, Incoming::Kind::kCancel);

  // A kind of the transport's own passes through whole.
  auto other = Parse(R"({"t":"script","steps":[]})");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->kind, Incoming::Kind::kOther);
  EXPECT_TRUE(other->raw.contains("steps"));

  // Exactly at the size limit is still taken.
  std::string head = R"({"t":"other","x":")";
  std::string tail = R"("})";
  std::string at_limit = head + std::string(kMaxMessage - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(at_limit.size(), kMaxMessage);
  EXPECT_TRUE(Parse(at_limit));
}

TEST(ApiProtocol, RepliesAndEventsCarryKeysAndEmptyErrors) {
  EXPECT_EQ(Reply(json::Value(3), base::Result<json::Value>(json::Value(nullptr))),
            R"({"t":"reply","c":3,"ok":true,"result":null})");
  EXPECT_EQ(Reply(json::Value("k"), base::Result<json::Value>(base::Fail(base::Error::New("")))),
            R"({"t":"reply","c":"k","ok":false,"error":""})");
  EXPECT_EQ(Event("workspace:closed", json::Value(nullptr)),
            R"({"t":"event","name":"workspace:closed","data":null})");
  // Written around the value, the envelope reads exactly as the envelope object would.
  json::Value nested =
      json::Object{{"name", "a \"b\"\n\u00e9"}, {"list", json::Array{1, 2.5, nullptr}}};
  EXPECT_EQ(Reply(json::Value(7), base::Result<json::Value>(nested)),
            json::Write(json::Object{{"t", "reply"}, {"c", 7}, {"ok", true}, {"result", nested}},
                        json::Indent::kNone));
  EXPECT_EQ(
      Reply(json::Value(8), base::Result<json::Value>(base::Fail(base::Error::New("«нет» \\")))),
      json::Write(json::Object{{"t", "reply"}, {"c", 8}, {"ok", false}, {"error", "«нет» \\"}},
                  json::Indent::kNone));
  EXPECT_EQ(Event("x:y", nested),
            json::Write(json::Object{{"t", "event"}, {"name", "x:y"}, {"data", nested}},
                        json::Indent::kNone));
}

TEST(ApiProtocol, TitleAndClipboardCarryTheirTextAndKey) {
  const std::pair<std::string, Incoming::Kind> kinds[] = {
      {"title", Incoming::Kind::kTitle}, {"clipboard", Incoming::Kind::kClipboard}};
  for (const auto& [kind, want] : kinds) {
    auto in = Parse(R"({"t":")" + kind + R"(","c":7,"text":"a — b"})");
    ASSERT_TRUE(in) << in.error().Text();
    EXPECT_EQ(in->kind, want);
    EXPECT_EQ(in->key_text, "7");
    EXPECT_EQ(in->text, "a — b");
  }
}

TEST(ApiProtocol, TitleWithoutKeyOrTextIsRefused) {
  for (std::string_view text : {R"({"t":"title","text":"x"})", R"({"t":"title","c":1})",
                                R"({"t":"clipboard","c":1,"text":5})"}) {
    EXPECT_FALSE(Parse(text)) << text;
  }
}

TEST(ApiProtocol, OtherKindsPassUnchecked) {
  auto in = Parse(R"({"t":"recorded"})");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->kind, Incoming::Kind::kOther);
  EXPECT_TRUE(in->text.empty());
}

}  // namespace
}  // namespace vantrell::api::protocol
