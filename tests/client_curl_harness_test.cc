// Saved requests as curl commands, end to end: each request saved in a workspace, exported as
// the application renders it, run by the real curl through bash against a local echo server,
// and sent by the application's own client; both deliver the same request. The command read
// back and sent delivers it once more.
#include <set>

#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/testing/upstream.h"
#include "tests/harness_fixture.h"

namespace vantrell::testing {
namespace {


json::Array Pairs(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  json::Array out;
  for (const auto& [k, v] : pairs)
    out.push_back(json::Object{{"key", k}, {"value", v}, {"enabled", true}});
  return out;
}

// The multipart boundary is each client's own choice.
std::string WithoutBoundary(std::string text, const ReceivedRequest& r) {
  std::string type = r.Header("Content-Type");
  size_t at = type.find("boundary=");
  if (at == std::string::npos) return text;
  const std::string boundary = type.substr(at + 9);
  for (size_t pos = text.find(boundary); pos != std::string::npos; pos = text.find(boundary, pos)) {
    text.replace(pos, boundary.size(), "B");
  }
  return text;
}

// The request line, body and headers of a received request, less the headers each client adds
// of its own accord: curl's Accept and Expect, the client's Accept-Encoding, Content-Length and
// Connection.
std::string Delivered(const ReceivedRequest& r) {
  static const std::set<std::string> kOwn = {"accept", "expect", "accept-encoding",
                                             "content-length", "connection"};
  std::multiset<std::string> headers;
  for (const auto& [name, value] : r.fields) {
    std::string lower = base::AsciiLower(name);
    if (!kOwn.contains(lower)) headers.insert(lower + ": " + value);
  }
  std::string out = r.method + " " + r.target + "\n";
  for (const std::string& h : headers) out += h + "\n";
  return WithoutBoundary(out + "\n" + r.body, r);
}

class ClientCurlHarnessTest : public HarnessIntegrationTest {
 protected:
  json::Value Saved(const std::string& method, json::Object fields) {
    if (fresh_.is_null()) fresh_ = Call("ClientService.NewRequest", "[\"\"]");
    json::Value r = fresh_;
    r.as_object()["name"] = method + " " + std::to_string(++count_);
    r.as_object()["method"] = method;
    r.as_object()["url"] = up_.Base() + "/echo";
    r.as_object()["settings"].as_object()["timeoutMs"] = 10000;
    for (const auto& kv : fields) r.as_object()[kv.key()] = kv.value();
    return Call("ClientService.SaveRequest", "[\"\", " + Compact(r) + "]");
  }
  // Sends `request` with the application's client; what the echo server received.
  ReceivedRequest Send(const json::Value& request) {
    const size_t before = up_.Requests().size();
    Call("ClientService.Send", "[" + Compact(request) + ", \"\"]");
    EXPECT_TRUE(up_.WaitForRequests(before + 1));
    return up_.Last();
  }

  Upstream up_;
  json::Value fresh_;  // a new request as the client makes it
  int count_ = 0;
};

TEST_F(ClientCurlHarnessTest, ExportedCommandsSendWhatTheClientSends) {
  fs::create_directories(root_ / "home" / "Projects");
  Call("WorkspaceService.Create",
       "[" + Compact(json::Value((root_ / "home" / "Projects").string())) + ", \"Curl\"]");
  auto body = [](const std::string& mode, json::Object more) {
    more["mode"] = mode;
    return json::Value(std::move(more));
  };
  auto auth = [](json::Object fields) { return json::Value(std::move(fields)); };
  std::vector<json::Value> requests = {
      Saved("GET", {{"query", Pairs({{"q", "a b"}, {"ж", "1"}})},
                    {"headers", Pairs({{"X-Note", "it's привет"}})}}),
      Saved("POST",
            {{"body", body("json", {{"text", "{\"a\": \"it's \\\"q\\\"\",\n \"b\": 1}\n"}})}}),
      Saved("PUT", {{"body", body("text", {{"text",
                                            "a\tb\x01"
                                            "c"}})}}),
      Saved("POST", {{"body", body("form", {{"form", Pairs({{"b", "2 3"}, {"a", "&="}})}})}}),
      Saved("POST",
            {{"body", body("multipart", {{"form", Pairs({{"k1", "v1"}, {"k2", "в'2"}})}})}}),
      Saved("GET",
            {{"auth", auth({{"type", "basic"}, {"username", "alice"}, {"password", "p:'w"}})}}),
      Saved("GET", {{"auth", auth({{"type", "apikey"},
                                   {"key", "api_key"},
                                   {"value", "s e'cret"},
                                   {"in", "query"}})}}),
      Saved("GET", {{"headers", Pairs({{"X-Empty", ""}, {"Host", "other.test:81"}})}}),
      Saved("HEAD", {}),
  };

  for (const json::Value& request : requests) {
    json::Value exported = Call("ClientService.CurlFromRequest", "[" + Compact(request) + ", \"\"]");
    const std::string command(exported.at("command").as_string());
    EXPECT_EQ(exported.at("warnings"), json::Array()) << command;

    // Run by curl within the request's own time limit: a HEAD that waited for the announced
    // body would end with curl's time-out status instead.
    const size_t before = up_.Requests().size();
    auto ran = base::Run(base::Context::Background(),
                         {"env", "-u", "http_proxy", "-u", "HTTP_PROXY", "-u", "all_proxy", "-u",
                          "ALL_PROXY", "bash", "-c", command + " -s -o /dev/null"});
    ASSERT_TRUE(ran) << command;
    EXPECT_EQ(ran->exit_code, 0) << command << "\n" << ran->output;
    ASSERT_TRUE(up_.WaitForRequests(before + 1)) << command;
    const std::string by_curl = Delivered(up_.Last());

    const std::string by_client = Delivered(Send(request));
    EXPECT_EQ(by_curl, by_client) << command;

    json::Value imported = Call("ClientService.ImportCurl", "[" + Compact(json::Value(command)) + "]");
    EXPECT_EQ(imported.at("warnings"), json::Array()) << command;
    EXPECT_EQ(Delivered(Send(imported.at("request"))), by_client) << command << " (imported)";
  }
}

}  // namespace
}  // namespace vantrell::testing
