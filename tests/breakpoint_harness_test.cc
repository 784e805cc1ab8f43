// Breakpoints and WebSocket in the application, end to end: the harness runs the real back
// end with a short pause time-out, curl and a WebSocket client talk to its proxy on
// 127.0.0.1, and local upstreams answer.
#include <chrono>
#include <future>
#include <thread>

#include "internal/proxy/proxy_testing.h"
#include "internal/proxy/ws_testing.h"
#include "internal/testing/listener.h"
#include "tests/harness_fixture.h"

namespace vantrell::testing {
namespace {

using proxy::testing::Curl;
using proxy::testing::Upstream;
using proxy::testing::WsClient;
using proxy::testing::WsEcho;

std::string Arg(const json::Value& v) { return "[" + json::Write(v, json::Indent::kNone) + "]"; }

class BreakpointHarnessTest : public HarnessIntegrationTest {
 protected:
  // Long enough for a loaded machine to answer a pause before it runs out, short enough
  // for the time-out case.
  BreakpointHarnessTest() { extra_env_["VANTRELL_HARNESS_PAUSE_TIMEOUT"] = "8000"; }

  // A workspace open, the proxy started on a free port, and the event stream.
  void StartProxy() {
    json::Value settings = Call("SettingsService.Get");
    settings.as_object()["proxy"].as_object()["port"] = port_;
    Call("SettingsService.Save", Arg(settings));
    fs::create_directories(root_ / "home" / "Projects");
    Call("WorkspaceService.Create", "[\"" + (root_ / "home" / "Projects").string() + "\", \"BP\"]");
    events_.emplace(Events());
    Call("ProxyService.Start");
  }
  void PauseAt(const std::string& path, bool request, bool response) {
    json::Object rule{{"id", ""},     {"enabled", true},    {"method", ""},        {"host", ""},
                      {"path", path}, {"request", request}, {"response", response}};
    Call("BreakpointService.SaveRule", Arg(rule));
  }
  // Reads events up to the first one named `name`; its value.
  json::Value Until(const std::string& name) {
    for (int i = 0; i < 200; ++i) {
      auto [event, data] = Next(*events_);
      if (event.empty()) break;
      if (event == name) return data;
    }
    ADD_FAILURE() << "no event " << name;
    return json::Value();
  }
  std::string Proxy() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The stored exchange whose summary arrives next.
  json::Value NextStored() {
    json::Value batch = Until("proxy:exchanges");
    if (!batch.is_array() || batch.as_array().empty()) return json::Value();
    return Call("TrafficService.Get", Arg(batch.as_array()[0].at("id")));
  }
  std::string LogText() {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (e.is_regular_file() && e.path().extension() == ".log") all += ReadFile(e.path());
    }
    return all;
  }

  int port_ = FreeLoopbackPort();
  std::optional<Child> events_;
};

TEST_F(BreakpointHarnessTest, RequestPausedShownAbortedAndStored) {
  Upstream up;
  StartProxy();
  PauseAt("/api/x", true, false);
  std::string url = "http://localhost:" + std::to_string(up.port()) + "/api/x";
  auto curl = std::async(std::launch::async, [&] {
    return Curl({"-w", " %{http_code}", "-x", Proxy(), "-d", "hello", url});
  });
  json::Value paused = Until("breakpoint:paused");
  EXPECT_EQ(paused.at("stage").as_string(), "request");
  EXPECT_EQ(paused.at("body").as_string(), "hello");
  EXPECT_TRUE(paused.at("bodyEditable").as_bool());
  EXPECT_EQ(paused.at("bodySize").as_int64(), 5);
  std::string id(paused.at("id").as_string());
  EXPECT_TRUE(Call("BreakpointService.Resolve", "[\"" + id + "\",{\"abort\":true}]").is_null());
  EXPECT_EQ(curl.get().out, "Vantrell: запрос прерван на точке останова\n 502");
  EXPECT_EQ(Until("breakpoint:resolved").at("id").as_string(), id);
  EXPECT_EQ(CallError("BreakpointService.Resolve", "[\"" + id + "\",{}]"),
            "остановленный обмен уже продолжен или прерван");
  json::Value stored = NextStored();
  EXPECT_EQ(stored.at("summary").at("intervention").as_string(), "aborted");
  EXPECT_EQ(stored.at("failureStage").as_string(), "breakpoint");
  EXPECT_TRUE(up.Requests().empty());

  // A rule from the captured exchange: its host and path, both stages.
  Curl({"-x", Proxy(), url + "?y=1"});
  Until("breakpoint:paused");
  Call("BreakpointService.ReleaseAll");
  json::Value released = NextStored();
  json::Value set = Call("BreakpointService.FromExchange", Arg(released.at("summary").at("id")));
  const json::Value& rule = set.at("rules").as_array().back();
  EXPECT_EQ(rule.at("host").as_string(), "localhost");
  EXPECT_EQ(rule.at("path").as_string(), "/api/x");
  EXPECT_TRUE(rule.at("request").as_bool());
  EXPECT_TRUE(rule.at("response").as_bool());
}

TEST_F(BreakpointHarnessTest, EditedRequestReachesTheUpstreamAndUnansweredOneTimesOut) {
  Upstream up;
  StartProxy();
  PauseAt("/echo", true, false);
  std::string url = up.Base() + "/echo";
  auto edited = std::async(std::launch::async, [&] {
    return Curl({"-x", Proxy(), "-d", "x", url});
  });
  std::string id(Until("breakpoint:paused").at("id").as_string());
  Call(
      "BreakpointService.Resolve",
      "[\"" + id +
          R"(",{"headers":[{"name":"x-added","value":"1"}],"body":"changed!","bodyChanged":true}])");
  EXPECT_EQ(edited.get().code, 0);
  ASSERT_TRUE(up.WaitForRequests(1));
  auto got = up.Last();
  EXPECT_EQ(got.Header("X-Added"), "1");
  EXPECT_EQ(got.Header("Content-Length"), "8");
  EXPECT_EQ(got.body, "changed!");
  EXPECT_FALSE(got.Has("Content-Type"));  // every other header went with the edit

  // Nobody answers: the exchange goes on unchanged after the time-out.
  auto late = Curl({"-x", Proxy(), "-d", "later", url});
  EXPECT_NE(late.out.find("\n\nlater"), std::string::npos) << late.out;
  EXPECT_NE(LogText().find("остановленный обмен продолжен по истечении времени"),
            std::string::npos);
}

TEST_F(BreakpointHarnessTest, WebSocketMessagesAreStoredAndAnnounced) {
  WsEcho echo;
  StartProxy();
  WsClient client(port_, "127.0.0.1:" + std::to_string(echo.port()), "/chat");
  ASSERT_TRUE(client.ok()) << client.error().message();
  for (int i = 0; i < 40; ++i) {
    std::string text = "m" + std::to_string(i);
    ASSERT_EQ(client.Echo(text), text);
  }
  json::Value handshake = NextStored();
  EXPECT_EQ(handshake.at("summary").at("statusCode").as_int64(), 101);
  std::string id(handshake.at("summary").at("id").as_string());
  // Batches are announced once stored; the store is then read until all 80 are there.
  EXPECT_EQ(Until("proxy:messages").at("exchangeId").as_string(), id);
  json::Value stored;
  for (int i = 0; i < 100; ++i) {
    stored = Call("TrafficService.Messages", "[\"" + id + "\", 0, 200]");
    if (stored.is_array() && stored.as_array().size() >= 80) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(stored.is_array());
  ASSERT_EQ(stored.as_array().size(), 80u);
  for (size_t i = 0; i < 80; ++i) {
    const json::Value& m = stored.as_array()[i];
    EXPECT_EQ(m.at("sequence").as_int64(), static_cast<int64_t>(i + 1));
    EXPECT_EQ(m.at("kind").as_string(), "text");
  }
  client.Close();
}

}  // namespace
}  // namespace vantrell::testing
