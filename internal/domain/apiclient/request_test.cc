#include "internal/domain/apiclient/request.h"

#include <gtest/gtest.h>

namespace vantrell::domain::apiclient {
namespace {

namespace json = base::json;

Request Read(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  Request r;
  auto st = FromJson(*v, "", r);
  EXPECT_TRUE(st) << st.error().Text();
  return r;
}

TEST(ApiClientRequest, NormalisedRecordIsWrittenInKeyOrder) {
  Request r = Read(R"({"method":" post ","url":" x ","settings":{"timeoutMs":0}})").Normalize();
  EXPECT_EQ(json::Write(ToJson(r), json::Indent::kNone),
            R"({"id":"","name":"","method":"POST","url":"x","query":[],"headers":[],)"
            R"("body":{"mode":"none"},"auth":{"type":"none"},)"
            R"("settings":{"timeoutMs":30000,"followRedirects":false,"insecureTls":false}})");
  EXPECT_EQ(Read(R"({"method":""})").Normalize().method, "GET");
  EXPECT_EQ(Read(R"({"settings":{"timeoutMs":-5}})").Normalize().settings.timeout_ms, 30000);
  // The largest timeout is kept as it is.
  EXPECT_EQ(
      Read(R"({"settings":{"timeoutMs":9223372036854775807}})").Normalize().settings.timeout_ms,
      INT64_MAX);
}

// A request is normal exactly when Normalize would change nothing; taking the request's
// strings gives the same request as copying them.
TEST(ApiClientRequest, NormalIsWhatNormalizeGives) {
  for (std::string_view text : {
           R"({"name":" a"})",
           R"({"method":"get"})",
           R"({"method":" GET"})",
           R"({"method":""})",
           R"({"url":"x "})",
           R"({"body":{"mode":""}})",
           R"({"auth":{"type":""}})",
           R"({"settings":{"timeoutMs":0}})",
       }) {
    Request r = Read(text);
    EXPECT_FALSE(r.IsNormal()) << text;
    Request copied = r.Normalize();
    EXPECT_TRUE(copied.IsNormal()) << text;
    Request moved = Request(r).Normalize();
    moved = std::move(moved).Normalize();
    EXPECT_EQ(json::Write(ToJson(moved), json::Indent::kNone),
              json::Write(ToJson(copied), json::Indent::kNone))
        << text;
  }
  Request big = Read(R"({"method":" post ","url":" http://127.0.0.1/ ","body":{"mode":"text"}})");
  big.body.text = std::string(3u << 20, 'x');
  Request moved = std::move(big).Normalize();
  EXPECT_EQ(moved.method, "POST");
  EXPECT_EQ(moved.url, "http://127.0.0.1/");
  EXPECT_EQ(moved.body.text, std::string(3u << 20, 'x'));
  EXPECT_TRUE(moved.IsNormal());
}

TEST(ApiClientRequest, FileRoundTripKeepsEveryField) {
  Request r;
  r.id = "r1";
  r.name = "Список";
  r.method = "PUT";
  r.url = "{{base}}/users";
  r.query = {{"a", "1", true, "first"}};
  r.headers = {{"X-A", "b", false, ""}};
  r.body = {"form", "{}", {{"f", "v", true, ""}}};
  r.auth = {"apikey", "", "", "", "k", "v", "query"};
  r.settings = {1500, true, true};
  r.notes = "заметка";
  auto v = ToJson(r);
  Request back;
  ASSERT_TRUE(FromJson(v, "", back));
  EXPECT_EQ(back, r);
  // A wrong type refuses the record, naming the key.
  Request bad;
  auto st = FromJson(*json::Parse(R"({"headers":[{"enabled":"yes"}]})"), "", bad);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("headers[0].enabled"), std::string::npos) << st.error().Text();
}

TEST(ApiClientRequest, Validations) {
  Request r;
  r.method = "get";
  r.url = " ";
  EXPECT_TRUE(base::Is(r.ValidateForSending().error(), ErrNoURL));
  r.method = "FETCH";
  EXPECT_TRUE(base::Is(r.ValidateForSending().error(), ErrBadMethod));  // before the address
  r.method = "delete";
  r.url = "x";
  EXPECT_TRUE(r.ValidateForSending());
  EXPECT_TRUE(base::Is(r.Validate().error(), ErrNameEmpty));
  std::string name;
  for (int i = 0; i < 128; ++i) name += "ы";
  r.name = name;
  EXPECT_TRUE(r.Validate());
  r.name += "ы";
  EXPECT_TRUE(base::Is(r.Validate().error(), ErrNameTooLong));
  EXPECT_EQ(ErrNameTooLong.Text(), "имя длиннее 128 символов");
}

TEST(ApiClientRequest, EnabledPairsKeepOrderDuplicatesAndKeys) {
  std::vector<KeyValue> pairs = {{"a", "1", true, ""},
                                 {"off", "2", false, ""},
                                 {"  ", "3", true, ""},
                                 {" b ", "4", true, ""},
                                 {"a", "5", true, ""}};
  EXPECT_EQ(EnabledPairs(pairs), (std::vector<KeyValue>{pairs[0], pairs[3], pairs[4]}));
}

}  // namespace
}  // namespace vantrell::domain::apiclient
