// Mock rules answered in the application's proxy, end to end: the harness runs the real back
// end with a trusted workspace, curl talks to its proxy on 127.0.0.1, a local upstream answers
// what no rule takes.
#include <chrono>
#include <future>

#include "internal/proxy/proxy_testing.h"
#include "internal/testing/listener.h"
#include "tests/harness_fixture.h"

namespace vantrell::testing {
namespace {

using proxy::testing::Curl;
using proxy::testing::Upstream;


class MockHarnessTest : public HarnessIntegrationTest {
 protected:
  // A workspace made here (trusted), the proxy on a free port, the event stream.
  void StartProxy() {
    json::Value settings = Call("SettingsService.Get");
    settings.as_object()["proxy"].as_object()["port"] = port_;
    Call("SettingsService.Save", Arg(settings));
    fs::create_directories(root_ / "home" / "Projects");
    json::Value ws = Call("WorkspaceService.Create",
                          "[\"" + (root_ / "home" / "Projects").string() + "\", \"Mocks\"]");
    folder_ = std::string(ws.at("directory").as_string());
    events_.emplace(Events());
    Call("ProxyService.Start");
  }
  // Saves a new rule for 127.0.0.1 `path` answering `text`, with `change` applied.
  json::Value SaveMock(const std::string& name, const std::string& path, const std::string& text,
                       const std::function<void(json::Object&)>& change = {}) {
    json::Object rule = Call("MocksService.New").as_object();
    rule["id"] = "";
    rule["name"] = name;
    rule["host"] = "127.0.0.1";
    rule["path"] = path;
    rule["body"].as_object()["text"] = text;
    if (change) change(rule);
    return Call("MocksService.Save", Arg(rule));
  }
  // Reads events up to the first stored row whose path is `path`.
  json::Value RowOf(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
      auto [event, data] = Next(*events_);
      if (event.empty()) break;
      if (event != "proxy:exchanges") continue;
      for (const auto& row : data.as_array())
        if (row.at("path").as_string() == path) return row;
    }
    ADD_FAILURE() << "no row for " << path;
    return json::Value();
  }
  std::string Proxy() const { return "http://127.0.0.1:" + std::to_string(port_); }

  int port_ = FreeLoopbackPort();
  std::string folder_;
  std::optional<Child> events_;
};

TEST_F(MockHarnessTest, AClientGivingUpDuringADelayIsRecordedAndNothingHangs) {
  Upstream up;
  StartProxy();
  SaveMock("Slow", "/slow-mock", "late", [](json::Object& r) { r["delayMs"] = 1500; });
  const std::string slow = up.Base() + "/slow-mock";
  auto gives_up = std::async(std::launch::async, [&] {
    return Curl({"--max-time", "0.5", "-x", Proxy(), slow + "?gives-up"});
  });
  auto waits = std::async(std::launch::async, [&] { return Curl({"-x", Proxy(), slow}); });
  // Others are served during the delays.
  EXPECT_EQ(Curl({"-x", Proxy(), up.Base() + "/hello"}).out, "hello");
  EXPECT_EQ(gives_up.get().code, 28);  // curl's time-out
  EXPECT_EQ(waits.get().out, "late");

  json::Value row = RowOf("/slow-mock?gives-up");
  EXPECT_EQ(row.at("mockName").as_string(), "Slow");
  EXPECT_EQ(row.at("state").as_string(), "failed");
  json::Value detail = Call("TrafficService.Get", Arg(row.at("id")));
  EXPECT_EQ(detail.at("failureStage").as_string(), "mock");
  EXPECT_EQ(detail.at("failureMessage").as_string(),
            "клиент закрыл соединение, не дождавшись ответа мока");
  Call("ProxyService.Stop");
}

TEST_F(MockHarnessTest, BodyFilesAnswerByTypeAndAsWrittenUntilTheyAreGone) {
  Upstream up;
  StartProxy();
  // A PNG body file without a Content-Type header: the type follows the extension.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  SaveMock("Logo", "/logo", "", [](json::Object& r) { r["headers"] = json::Array(); });
  std::ofstream(fs::path(folder_) / "mocks" / "Logo.body.png", std::ios::binary) << png;
  // The rule names the new file: rewritten by hand as a user would.
  const fs::path logo_rule = fs::path(folder_) / "mocks" / "Logo.mock.json";
  auto rule = json::Parse(ReadFile(logo_rule));
  ASSERT_TRUE(rule && rule->is_object());
  rule->as_object()["response"].as_object()["bodyFile"] = "Logo.body.png";
  std::ofstream(logo_rule, std::ios::trunc) << json::Write(*rule) << "\n";
  SaveMock("Template", "/template", "{{baseUrl}}/users");

  // The watcher reloads the rules: wait (bounded) for the PNG rule to answer.
  std::string out;
  for (int i = 0; i < 100; ++i) {
    out = Curl({"-si", "-x", Proxy(), up.Base() + "/logo"}).out;
    if (out.find("image/png") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(out.find("Content-Type: image/png\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), png);
  EXPECT_EQ(Curl({"-x", Proxy(), up.Base() + "/template"}).out, "{{baseUrl}}/users");

  // The body file deleted by hand: 500; the rule file too: the upstream after the reload.
  fs::remove(fs::path(folder_) / "mocks" / "Template.body.json");
  auto gone = Curl({"-w", " %{http_code}", "-x", Proxy(), up.Base() + "/template"});
  EXPECT_EQ(gone.out, "Vantrell: файл тела мока недоступен\n 500");
  fs::remove(fs::path(folder_) / "mocks" / "Template.mock.json");
  std::string upstream;
  for (int i = 0; i < 100; ++i) {
    upstream = Curl({"-w", " %{http_code}", "-x", Proxy(), up.Base() + "/template"}).out;
    if (upstream.find("500") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(upstream, "not found 404") << "the upstream's answer for an unknown path";
  Call("ProxyService.Stop");
}

}  // namespace
}  // namespace vantrell::testing
