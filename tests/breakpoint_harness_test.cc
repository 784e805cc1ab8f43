// Breakpoints and WebSocket in the application, end to end: the harness runs the real back
// end with a short pause time-out, curl and a WebSocket client talk to its proxy on
// 127.0.0.1, and local upstreams answer.
#include <signal.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "internal/proxy/proxy_testing.h"
#include "internal/proxy/ws_testing.h"
#include "internal/testing/listener.h"
#include "tests/harness_fixture.h"

namespace vantrell::testing {
namespace {

using proxy::testing::Curl;
using proxy::testing::RawClient;
using proxy::testing::ReceivedRequest;
using proxy::testing::TestCa;
using proxy::testing::Upstream;
using proxy::testing::WsClient;
using proxy::testing::WsEcho;


class BreakpointHarnessTest : public HarnessIntegrationTest {
 protected:
  // The time-out case waits its pause out, so it gets a short limit; the others get one that
  // a loaded machine's several calls during a pause never reach.
  BreakpointHarnessTest() {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    extra_env_["VANTRELL_HARNESS_PAUSE_TIMEOUT"] =
        test.find("TimesOut") != std::string::npos ? "8000" : "60000";
    // The proxy checks upstream certificates against the system's roots: here the test's own.
    extra_env_["SSL_CERT_FILE"] = upstream_ca_.pem_path;
  }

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

  // The proxy's root certificate file.
  std::string Root() {
    return std::string(Call("ProxyService.Certificate").at("filePath").as_string());
  }
  // A leaf of the upstreams' authority for 127.0.0.1.
  SSL_CTX* UpstreamLeaf() {
    auto leaf = upstream_ca_.issuer->For("127.0.0.1");
    EXPECT_TRUE(leaf) << leaf.error().Text();
    return leaf ? (*leaf)->ServerContext() : nullptr;
  }
  // Reads the stored exchange `id` until `done` holds for it (bounded); the last reading.
  json::Value StoredWhen(const std::string& id,
                         const std::function<bool(const json::Value&)>& done) {
    json::Value got;
    for (int i = 0; i < 200; ++i) {
      got = Call("TrafficService.Get", "[\"" + id + "\"]");
      if (done(got)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return got;
  }

  TestCa upstream_ca_;
  int port_ = FreeLoopbackPort();
  std::optional<Child> events_;
};

// curl through the proxy, as a child the test can kill.
Child CurlChild(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/curl", "-s", "--max-time", "30"});
  std::map<std::string, std::string> env;
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                           "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
    env[name] = "";
  auto child = Child::Start(args, env);
  EXPECT_TRUE(child) << child.error().Text();
  return std::move(*child);
}

// A WebSocket upgrade request in absolute form to `host_port`.
std::string Upgrade(const std::string& host_port, const std::string& path) {
  return "GET http://" + host_port + path + " HTTP/1.1\r\nHost: " + host_port +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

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
  // What a restart for an update would interrupt.
  EXPECT_EQ(json::Write(Call("UpdateService.Activity"), json::Indent::kNone),
            R"(["прокси перехватывает трафик","на точках останова ждут запросы: 1"])");
  EXPECT_TRUE(Call("BreakpointService.Resolve", "[\"" + id + "\",{\"abort\":true}]").is_null());
  EXPECT_EQ(curl.get().out, "Vantrell: запрос прерван на точке останова\n 502");
  EXPECT_EQ(Until("breakpoint:resolved").at("id").as_string(), id);
  EXPECT_EQ(CallError("BreakpointService.Resolve", "[\"" + id + "\",{}]"),
            "остановленный обмен уже продолжен или прерван");
  json::Value stored = NextStored();
  EXPECT_EQ(stored.at("summary").at("intervention").as_string(), "aborted");
  EXPECT_EQ(stored.at("failureStage").as_string(), "breakpoint");
  EXPECT_TRUE(up.Requests().empty());

  // A rule from the captured exchange: its host and path, both stages. The request waits at
  // its pause while the test releases it.
  auto second = std::async(std::launch::async, [&] { return Curl({"-x", Proxy(), url + "?y=1"}); });
  Until("breakpoint:paused");
  Call("BreakpointService.ReleaseAll");
  EXPECT_EQ(second.get().code, 0);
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

TEST_F(BreakpointHarnessTest, AClientKilledDuringAPauseInsideATunnelAbortsTheExchange) {
  Upstream secure(UpstreamLeaf());
  StartProxy();
  PauseAt("/api/x", true, false);
  Child curl = CurlChild(
      {"--cacert", Root(), "-x", Proxy(), "-d", "hello", secure.Base("https") + "/api/x"});
  std::string id(Until("breakpoint:paused").at("id").as_string());
  curl.Signal(SIGKILL);
  EXPECT_NE(curl.Wait(), 0);
  EXPECT_EQ(Until("breakpoint:resolved").at("id").as_string(), id);
  json::Value stored = NextStored();
  EXPECT_EQ(stored.at("summary").at("scheme").as_string(), "https");
  EXPECT_EQ(stored.at("summary").at("intervention").as_string(), "aborted");
  EXPECT_TRUE(Call("BreakpointService.Pending").as_array().empty());
  EXPECT_TRUE(secure.Requests().empty());
}

TEST_F(BreakpointHarnessTest, APausedGzipResponseIsShownDecodedAndSentAsDecided) {
  Upstream up;
  StartProxy();
  PauseAt("/gzip", false, true);
  struct Case {
    std::string decision;
    std::string body;  // what the client receives
    bool encoded;      // with Content-Encoding: gzip
  };
  for (const Case& c :
       {Case{"{}", Gzip("привет"), true},
        Case{R"({"body":"новый ответ","bodyChanged":true})", "новый ответ", false}}) {
    auto curl = std::async(std::launch::async, [&] {
      return Curl({"-si", "-x", Proxy(), up.Base() + "/gzip"});
    });
    json::Value paused = Until("breakpoint:paused");
    EXPECT_EQ(paused.at("stage").as_string(), "response");
    EXPECT_EQ(paused.at("body").as_string(), "привет");
    EXPECT_TRUE(paused.at("bodyEditable").as_bool());
    std::string id(paused.at("id").as_string());
    // An edit names the whole header list, as the page sends it with a changed body.
    json::Value decision = json::Parse(c.decision).value_or(json::Value());
    if (decision.as_object().contains("body"))
      decision.as_object()["headers"] = paused.at("headers");
    Call("BreakpointService.Resolve",
         "[\"" + id + "\"," + json::Write(decision, json::Indent::kNone) + "]");
    std::string out = curl.get().out;
    size_t end = out.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << out;
    std::string head = out.substr(0, end + 2);
    EXPECT_EQ(out.substr(end + 4), c.body) << c.decision;
    EXPECT_EQ(head.find("Content-Encoding: gzip\r\n") != std::string::npos, c.encoded) << head;
    EXPECT_NE(head.find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"),
              std::string::npos)
        << head;
    Until("breakpoint:resolved");
  }
}

TEST_F(BreakpointHarnessTest, The33rdParallelPauseIsRefusedAndOffReleasesEveryone) {
  Upstream up;
  StartProxy();
  PauseAt("/hello", true, false);
  std::vector<std::future<proxy::testing::CurlResult>> first;
  for (int i = 0; i < 32; ++i) {
    first.push_back(std::async(std::launch::async, [&] {
      return Curl({"-x", Proxy(), up.Base() + "/hello"});
    }));
  }
  for (int i = 0; i < 32; ++i) Until("breakpoint:paused");
  EXPECT_EQ(Call("BreakpointService.Pending").as_array().size(), 32u);
  // The 33rd is not held: it is answered at once, recorded without a pause, and announced
  // with no pause event (the next event is its stored row).
  EXPECT_EQ(Curl({"-x", Proxy(), up.Base() + "/hello"}).out, "hello");
  EXPECT_NE(LogText().find("слишком много остановленных обменов, обмен продолжен без остановки"),
            std::string::npos);
  for (;;) {
    auto [event, data] = Next(*events_);
    ASSERT_FALSE(event.empty());
    ASSERT_NE(event, "breakpoint:paused");
    if (event != "proxy:exchanges") continue;
    ASSERT_EQ(data.as_array().size(), 1u);
    EXPECT_EQ(data.as_array()[0].at("path").as_string(), "/hello");
    EXPECT_EQ(data.as_array()[0].at("intervention").as_string(), "");
    break;
  }
  Call("BreakpointService.SetEnabled", "[false]");
  for (auto& f : first) EXPECT_EQ(f.get().out, "hello");
  EXPECT_TRUE(Call("BreakpointService.Pending").as_array().empty());
}

class WebSocketHarnessTest : public BreakpointHarnessTest {
 protected:
  // One conversation through the proxy, plain or inside an intercepted tunnel: stored,
  // numbered, counted, long messages cut, no extensions offered upstream.
  void Converse(WsEcho& echo, WsClient& client) {
    ASSERT_TRUE(client.ok()) << client.error().message();
    for (int i = 0; i < 40; ++i) {
      std::string text = "m" + std::to_string(i);
      ASSERT_EQ(client.Echo(text), text);
    }
    const std::string big(20000, 'b');
    ASSERT_EQ(client.Echo(big), big);
    EXPECT_FALSE(echo.Handshake().Has("Sec-WebSocket-Extensions"));
    json::Value handshake = NextStored();
    EXPECT_EQ(handshake.at("summary").at("statusCode").as_int64(), 101);
    std::string id(handshake.at("summary").at("id").as_string());
    // Batches are announced once stored.
    EXPECT_EQ(Until("proxy:messages").at("exchangeId").as_string(), id);
    client.Close();
    json::Value row = StoredWhen(id, [](const json::Value& v) {
      const json::Object& s = v.at("summary").as_object();
      return s.contains("stream") && s.at("stream").at("messagesIn").as_int64() +
                                             s.at("stream").at("messagesOut").as_int64() >=
                                         82;
    });
    const json::Value& stream = row.at("summary").at("stream");
    EXPECT_EQ(stream.at("messagesIn").as_int64(), 41) << json::Write(stream);
    EXPECT_EQ(stream.at("messagesOut").as_int64(), 41);
    json::Value stored;
    for (int i = 0; i < 100; ++i) {
      stored = Call("TrafficService.Messages", "[\"" + id + "\", 0, 200]");
      if (stored.is_array() && stored.as_array().size() >= 82) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(stored.is_array());
    ASSERT_GE(stored.as_array().size(), 82u);
    for (size_t i = 0; i < 82; ++i) {
      const json::Value& m = stored.as_array()[i];
      EXPECT_EQ(m.at("sequence").as_int64(), static_cast<int64_t>(i + 1));
      EXPECT_EQ(m.at("kind").as_string(), "text");
      EXPECT_EQ(m.at("truncated").as_bool(), i >= 80) << i;
      if (i >= 80) {
        EXPECT_EQ(m.at("size").as_int64(), 20000);
        EXPECT_EQ(m.at("body").as_string().size(), 16384u);
      }
    }
  }
};

TEST_F(WebSocketHarnessTest, PlainMessagesAreStoredAndAnnounced) {
  WsEcho echo;
  StartProxy();
  WsClient client(port_, "127.0.0.1:" + std::to_string(echo.port()), "/chat");
  Converse(echo, client);
  // An offered compression never reaches the upstream while messages are recorded.
  RawClient raw(port_);
  std::string offer = Upgrade("127.0.0.1:" + std::to_string(echo.port()), "/deflate");
  offer.insert(offer.size() - 2, "Sec-WebSocket-Extensions: permessage-deflate\r\n");
  raw.Send(offer);
  EXPECT_EQ(raw.ReadUntil("\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);
  ReceivedRequest second = echo.Handshake(2);
  EXPECT_EQ(second.target, "/deflate");
  EXPECT_FALSE(second.Has("Sec-WebSocket-Extensions"));
}

TEST_F(WebSocketHarnessTest, MessagesInsideAnInterceptedTunnelAreStored) {
  WsEcho echo(UpstreamLeaf());
  StartProxy();
  WsClient client(port_, "127.0.0.1:" + std::to_string(echo.port()), "/chat", ReadFile(Root()));
  Converse(echo, client);
}

TEST_F(WebSocketHarnessTest, RefusedAndUnreachableUpgradesAndTheBlindRelay) {
  Upstream up;
  StartProxy();
  const std::string host = "127.0.0.1:" + std::to_string(up.port());
  {
    RawClient c(port_);
    c.Send(Upgrade(host, "/status/403"));
    std::string refused = c.ReadResponse();
    EXPECT_EQ(refused.rfind("HTTP/1.1 403 Whatever\r\n", 0), 0u) << refused;
    EXPECT_EQ(refused.substr(refused.find("\r\n\r\n") + 4), "ok") << refused;
    json::Value stored = NextStored();
    EXPECT_EQ(stored.at("summary").at("state").as_string(), "completed");
    EXPECT_EQ(stored.at("summary").at("statusCode").as_int64(), 403);
    std::string id(stored.at("summary").at("id").as_string());
    EXPECT_TRUE(Call("TrafficService.Messages", "[\"" + id + "\", 0, 200]").as_array().empty());
  }
  {
    RawClient c(port_);
    c.Send(Upgrade("127.0.0.1:" + std::to_string(FreeLoopbackPort()), "/chat"));
    std::string answer = c.ReadAll();  // "Connection: close", no length
    EXPECT_EQ(answer.rfind("HTTP/1.1 502 ", 0), 0u) << answer;
    size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(answer.substr(body + 4).rfind("не удалось соединиться с сервером: ", 0), 0u)
        << answer;
    NextStored();
  }
  // Only "localhost" is intercepted: 127.0.0.1's frames pass byte for byte, unrecorded.
  Call("ProxyService.SetCaptureRules", R"([{"mode":"include","hosts":["localhost"]}])");
  const int64_t before = Call("TrafficService.Count").as_int64();
  RawClient c(port_);
  c.Send(Upgrade(host, "/ws"));
  EXPECT_EQ(c.ReadUntil("\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);
  std::string frames("\x81\x85\x01\x02\x03\x04iggmn\x88\x80\x00\x00\x00\x00", 17);
  frames += std::string("\x00\xff\x7f garbage", 11);
  c.Send(frames);
  std::string back;
  while (back.size() < frames.size()) {
    std::string more = c.ReadUntil(std::string_view("\xff\x7f garbage", 10));
    if (more.empty()) break;
    back += more;
  }
  EXPECT_EQ(back, frames);
  EXPECT_EQ(Call("TrafficService.Count").as_int64(), before);
  EXPECT_GE(Call("ProxyService.State").at("skipped").as_int64(), 1);
}

}  // namespace
}  // namespace vantrell::testing
