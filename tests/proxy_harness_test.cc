// The proxy in the application, end to end: the harness runs the real back end, curl talks
// to its proxy on 127.0.0.1, and a local upstream answers.
#include <unistd.h>

#include "internal/proxy/proxy_testing.h"
#include "internal/testing/listener.h"
#include "tests/harness_fixture.h"

namespace vantrell::testing {
namespace {

using proxy::testing::Curl;
using proxy::testing::TestCa;
using proxy::testing::Upstream;

std::string Arg(const json::Value& v) { return "[" + json::Write(v, json::Indent::kNone) + "]"; }

class ProxyHarnessTest : public HarnessIntegrationTest {
 protected:
  ProxyHarnessTest() {
    // The proxy checks upstream certificates against the system's roots: here the test's own.
    extra_env_["SSL_CERT_FILE"] = upstream_ca_.pem_path;
  }

  // Saves the proxy settings with `change` applied; returns the saved settings.
  json::Value SaveProxy(const std::function<void(json::Object&)>& change) {
    json::Value settings = Call("SettingsService.Get");
    change(settings.as_object()["proxy"].as_object());
    return Call("SettingsService.Save", Arg(settings));
  }
  // A new workspace "Demo" in ~/Projects, opened.
  json::Value CreateWorkspace() {
    fs::create_directories(root_ / "home" / "Projects");
    return Call("WorkspaceService.Create",
                "[\"" + (root_ / "home" / "Projects").string() + "\", \"Demo\"]");
  }
  // Reads events up to the first one named `name`; its value.
  static json::Value Until(Child& events, const std::string& name) {
    for (int i = 0; i < 50; ++i) {
      auto [event, data] = Next(events);
      if (event.empty()) break;
      if (event == name) return data;
    }
    ADD_FAILURE() << "no event " << name;
    return json::Value();
  }
  std::string Proxy() const { return "http://127.0.0.1:" + std::to_string(port_); }

  TestCa upstream_ca_;
  int port_ = FreeLoopbackPort();
};

TEST_F(ProxyHarnessTest, StartWithoutAWorkspaceFailsAndAnnouncesNothing) {
  Child events = Events();
  EXPECT_EQ(CallError("ProxyService.Start"),
            "откройте рабочее пространство — перехваченный трафик сохраняется в него");
  EXPECT_FALSE(fs::exists(root_ / "data" / "vantrell" / "Certificates"));
  EXPECT_EQ(CallError("ProxyService.CaptureRules"), "рабочее пространство не открыто");
  // The next event is the one of the next change.
  SaveProxy([](json::Object&) {});
  EXPECT_EQ(Names(events, 1), "settings:changed");
}

TEST_F(ProxyHarnessTest, RecordsPlainAndInterceptedExchanges) {
  Upstream plain;
  auto leaf = upstream_ca_.issuer->For("127.0.0.1");
  ASSERT_TRUE(leaf) << leaf.error().Text();
  Upstream secure((*leaf)->ServerContext());
  SaveProxy([&](json::Object& p) { p["port"] = port_; });
  CreateWorkspace();
  Child events = Events();

  json::Value started = Call("ProxyService.Start");
  EXPECT_TRUE(started.at("running").as_bool());
  EXPECT_EQ(started.at("address").as_string(), "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(Until(events, "proxy:state-changed"), started);

  auto r = Curl({"-x", Proxy(), plain.Base() + "/a?b=1"});
  EXPECT_EQ(r.code, 0);
  json::Value batch = Until(events, "proxy:exchanges");
  ASSERT_EQ(batch.as_array().size(), 1u);
  const json::Value& summary = batch.as_array()[0];
  EXPECT_EQ(summary.at("path").as_string(), "/a?b=1");
  json::Value detail = Call("TrafficService.Get", Arg(summary.at("id")));
  EXPECT_EQ(detail.at("origin").as_string(), "proxy");
  EXPECT_EQ(detail.at("summary").at("scheme").as_string(), "http");
  EXPECT_EQ(detail.at("summary").at("state").as_string(), "completed");

  json::Value certificate = Call("ProxyService.Certificate");
  EXPECT_TRUE(certificate.at("exists").as_bool());
  EXPECT_EQ(certificate.at("trustMethod").as_string(), "systemStore");
  std::string root = std::string(certificate.at("filePath").as_string());
  auto tls = Curl({"--cacert", root, "-x", Proxy(), secure.Base("https") + "/hello"});
  EXPECT_EQ(tls.out, "hello");
  json::Value second = Until(events, "proxy:exchanges");
  ASSERT_EQ(second.as_array().size(), 1u);
  json::Value secret = Call("TrafficService.Get", Arg(second.as_array()[0].at("id")));
  EXPECT_EQ(secret.at("summary").at("scheme").as_string(), "https");
  EXPECT_EQ(secret.at("summary").at("state").as_string(), "completed");
  EXPECT_EQ(secret.at("responseBody").at("text").as_string(), "hello");

  json::Value stopped = Call("ProxyService.Stop");
  EXPECT_FALSE(stopped.at("running").as_bool());
  EXPECT_EQ(Until(events, "proxy:state-changed"), stopped);
}

TEST_F(ProxyHarnessTest, CaptureRulesAreStoredAndApplied) {
  Upstream plain;
  SaveProxy([&](json::Object& p) { p["port"] = port_; });
  json::Value ws = CreateWorkspace();
  const fs::path manifest =
      fs::path(std::string(ws.at("directory").as_string())) / ".vantrell" / "workspace.json";
  Child events = Events();
  Call("ProxyService.Start");
  Until(events, "proxy:state-changed");
  json::Value all = Call("ProxyService.CaptureRules");
  EXPECT_EQ(json::Write(all, json::Indent::kNone), R"({"mode":"all","hosts":[]})");

  json::Value set = Call("ProxyService.SetCaptureRules",
                         R"([{"mode":"include","hosts":["HTTP://Api.Example.TEST:8443/v1?x",)"
                         R"("*.example.test","api.example.test"]}])");
  EXPECT_EQ(json::Write(set, json::Indent::kNone),
            R"({"mode":"include","hosts":["api.example.test","*.example.test"]})");
  const std::string stored = ReadFile(manifest);
  EXPECT_NE(stored.find("\"capture\": {\n    \"mode\": \"include\""), std::string::npos) << stored;
  EXPECT_EQ(Until(events, "proxy:state-changed").at("skipped").as_int64(), 0);

  // 127.0.0.1 is not listed: relayed, not recorded, counted.
  EXPECT_EQ(Curl({"-x", Proxy(), plain.Base() + "/hello"}).out, "hello");
  EXPECT_EQ(Call("ProxyService.State").at("skipped").as_int64(), 1);
  EXPECT_EQ(Call("TrafficService.Count").as_int64(), 0);

  struct Refusal {
    const char* rules;
    const char* error;
  };
  for (const Refusal& c : {
           Refusal{R"([{"mode":"All"}])", "неизвестный режим фильтра перехвата"},
           Refusal{R"([{"mode":"include","hosts":[" "]}])",
                   "в режиме «только выбранные» добавьте хотя бы один узел"},
       }) {
    EXPECT_EQ(CallError("ProxyService.SetCaptureRules", c.rules), c.error);
    EXPECT_EQ(ReadFile(manifest), stored);
  }
  // No event for the refusals: the next one is the stop's.
  Call("ProxyService.Stop");
  EXPECT_FALSE(Until(events, "proxy:state-changed").at("running").as_bool());
}

TEST_F(ProxyHarnessTest, NetworkAccessAndSettingsRestartTheProxy) {
  SaveProxy([&](json::Object& p) { p["port"] = port_; });
  CreateWorkspace();
  Call("ProxyService.Start");
  Child events = Events();

  json::Value on = Call("ProxyService.SetNetworkAccess", "[true]");
  EXPECT_TRUE(on.at("network").as_bool());
  EXPECT_TRUE(on.at("running").as_bool());
  EXPECT_EQ(on.at("address").as_string(), "0.0.0.0:" + std::to_string(port_));
  auto [first, state] = Next(events);
  EXPECT_EQ(first, "proxy:state-changed");
  EXPECT_EQ(state, on);
  auto [second, settings] = Next(events);
  EXPECT_EQ(second, "settings:changed");
  EXPECT_EQ(settings.at("proxy").at("listenAddress").as_string(), "0.0.0.0");
  EXPECT_TRUE(Call("ProxyService.Network").at("enabled").as_bool());

  json::Value off = Call("ProxyService.SetNetworkAccess", "[false]");
  EXPECT_FALSE(off.at("network").as_bool());
  EXPECT_EQ(off.at("devices"), json::Value(json::Array()));
  EXPECT_EQ(Names(events, 2), "proxy:state-changed settings:changed");

  // A taken port: the save stands, the restart fails and the proxy is reported stopped there.
  LoopbackListener taken;
  json::Value saved = SaveProxy([&](json::Object& p) { p["port"] = taken.port(); });
  EXPECT_EQ(saved.at("proxy").at("port").as_int64(), taken.port());
  EXPECT_EQ(Names(events, 1), "settings:changed");
  auto [name, stopped] = Next(events);
  EXPECT_EQ(name, "proxy:state-changed");
  EXPECT_FALSE(stopped.at("running").as_bool());
  EXPECT_EQ(stopped.at("address").as_string(), "127.0.0.1:" + std::to_string(taken.port()));
  std::string log;
  for (const auto& e : fs::directory_iterator(root_ / "data" / "vantrell" / "logs")) {
    log += ReadFile(e.path());
  }
  EXPECT_NE(log.find("применить настройки прокси"), std::string::npos);
}

TEST_F(ProxyHarnessTest, AutoStartFollowsTrustedWorkspaces) {
  SaveProxy([&](json::Object& p) {
    p["port"] = port_;
    p["autoStart"] = true;
  });
  CreateWorkspace();  // made here: trusted
  EXPECT_TRUE(Call("ProxyService.State").at("running").as_bool());
  Call("WorkspaceService.Close");
  EXPECT_FALSE(Call("ProxyService.State").at("running").as_bool());

  // A plain folder opened for the first time is not trusted.
  fs::create_directories(root_ / "plain");
  Call("WorkspaceService.Open", "[\"" + (root_ / "plain").string() + "\"]");
  EXPECT_FALSE(Call("ProxyService.State").at("running").as_bool());
}

}  // namespace
}  // namespace vantrell::testing
