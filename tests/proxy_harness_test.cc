// The proxy in the application, end to end: the harness runs the real back end, curl talks
// to its proxy on 127.0.0.1, and a local upstream answers.
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "internal/proxy/proxy_testing.h"
#include "internal/testing/listener.h"
#include "internal/testing/scripted_upstream.h"
#include "tests/harness_fixture.h"

namespace vantrell::testing {
namespace {

using proxy::testing::Curl;
using proxy::testing::TestCa;
using proxy::testing::Upstream;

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

TEST_F(ProxyHarnessTest, MockRulesAnswerInTheProxyOnceTheWorkspaceIsTrusted) {
  Upstream plain;
  SaveProxy([&](json::Object& p) { p["port"] = port_; });
  // A plain folder opened for the first time: not trusted.
  const fs::path folder = root_ / "home" / "cloned";
  fs::create_directories(folder);
  Call("WorkspaceService.Open", "[\"" + folder.string() + "\"]");
  Child events = Events();
  Call("ProxyService.Start");
  Until(events, "proxy:state-changed");

  json::Value draft = Call("MocksService.New");
  json::Object hello = draft.as_object();
  hello["id"] = "";  // each save gets an identifier of its own
  hello["name"] = "Hello";
  hello["host"] = "127.0.0.1";
  hello["path"] = "/hello";
  hello["body"].as_object()["text"] = "mocked";
  Call("MocksService.Save", Arg(hello));
  json::Object users = draft.as_object();
  users["id"] = "";
  users["name"] = "Get users";
  users["method"] = "get";
  users["host"] = "LocalHost:8443";
  users["path"] = "/users/*";
  users["status"] = 201;
  users["headers"] = json::Array{
      json::Object{{"name", "Content-Type"}, {"value", "application/json; charset=utf-8"}}};
  users["body"].as_object()["text"] = R"({"a":1})";
  Call("MocksService.Save", Arg(users));

  EXPECT_EQ(Curl({"-x", Proxy(), plain.Base() + "/hello"}).out, "hello");
  Call("WorkspaceService.Trust");
  EXPECT_EQ(Curl({"-x", Proxy(), plain.Base() + "/hello"}).out, "mocked");

  std::string root(Call("ProxyService.Certificate").at("filePath").as_string());
  for (std::string url : {"http://localhost:8443/users/7", "https://localhost:8443/users/7"}) {
    auto r = Curl({"-si", "--suppress-connect-headers", "--cacert", root, "-x", Proxy(), url});
    EXPECT_EQ(r.out.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << url << "\n" << r.out;
    EXPECT_NE(r.out.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(r.out.find("Content-Length: 7\r\n"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.find("\r\n\r\n") + 4), R"({"a":1})");
  }
  int mocked = 0;
  for (int i = 0; i < 20 && mocked < 2; ++i) {
    json::Value batch = Until(events, "proxy:exchanges");
    for (const auto& row : batch.as_array())
      mocked += row.at("mockName").as_string() == "Get users";
  }
  EXPECT_EQ(mocked, 2);
  Call("ProxyService.Stop");
}

// What a user of the program gets from large bodies and from servers that send what no
// parser can hold: the bodies saved from the record are the bytes the server sent, and each
// hostile answer is a 502 with a Russian failure in the record while the program goes on.
TEST_F(ProxyHarnessTest, LargeBodiesAreSavedAsSentAndHostileServersAreSurvived) {
  std::string random(5 << 20, '\0');
  uint32_t x = 2463534242u;
  for (auto& c : random) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  const std::string body300k = random.substr(0, 300000);
  const std::string long_value(70000, 'v');
  auto answer = [&](const ScriptedRequest& r) -> ScriptedAnswer {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    if (r.target == "/300k") {
      return {
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 300000"
          "\r\n\r\n" +
          body300k};
    }
    if (r.target == "/5m") {
      // Chunked, in pieces that do not fall on the proxy's buffer edges.
      std::string out =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
          "Transfer-Encoding: chunked\r\n\r\n";
      for (size_t at = 0; at < random.size(); at += 100003) {
        std::string_view piece = std::string_view(random).substr(at, 100003);
        out += fmt::format("{:x}\r\n", piece.size());
        out += piece;
        out += "\r\n";
      }
      return {out + "0\r\n\r\n"};
    }
    if (r.target == "/value") {
      return {"HTTP/1.1 200 OK\r\nSet-Cookie: s=" + long_value + "\r\nContent-Length: 2\r\n\r\nok",
              true};
    }
    if (r.target == "/trailer") {
      return {
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nSet-Cookie: s=" +
              long_value + "\r\n\r\n",
          true};
    }
    if (r.target == "/upgrade") {
      return {
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Set-Cookie: s=" +
              long_value + "\r\n\r\n",
          true};
    }
    return {ok};
  };
  ScriptedUpstream plain(answer);
  auto leaf = upstream_ca_.issuer->For("127.0.0.1");
  ASSERT_TRUE(leaf) << leaf.error().Text();
  ScriptedUpstream secure(answer, (*leaf)->ServerContext());
  SaveProxy([&](json::Object& p) { p["port"] = port_; });
  CreateWorkspace();
  Child events = Events();
  Call("ProxyService.Start");
  Until(events, "proxy:state-changed");
  const std::string root(Call("ProxyService.Certificate").at("filePath").as_string());
  const std::string plain_base = "http://127.0.0.1:" + std::to_string(plain.port());
  const std::string secure_base = "https://127.0.0.1:" + std::to_string(secure.port());
  std::vector<json::Value> seen;
  auto next_summary = [&]() -> json::Value {
    while (seen.empty()) {
      json::Value batch = Until(events, "proxy:exchanges");
      if (!batch.is_array()) return json::Value();
      for (const auto& row : batch.as_array()) seen.push_back(row);
    }
    json::Value row = seen.front();
    seen.erase(seen.begin());
    return row;
  };

  struct Body {
    std::string path;
    const std::string* sent;
  } bodies[] = {{"/300k", &body300k}, {"/5m", &random}};
  for (const Body& b : bodies) {
    SCOPED_TRACE(b.path);
    const fs::path got = root_ / ("got" + b.path.substr(1));
    auto r = Curl({"-x", Proxy(), "-o", got.string(), plain_base + b.path});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(ReadFile(got) == *b.sent) << "what curl got";
    json::Value summary = next_summary();
    ASSERT_TRUE(summary.is_object());
    EXPECT_EQ(summary.at("state").as_string(), "completed");
    EXPECT_EQ(summary.at("responseSize").as_int64(), static_cast<int64_t>(b.sent->size()));
    const fs::path saved = root_ / ("saved" + b.path.substr(1));
    Dialog("{\"path\": \"" + saved.string() + "\"}");
    Call("TrafficService.SaveBody", Args({summary.at("id"), json::Value("response")}));
    const std::string bytes = ReadFile(saved);
    EXPECT_EQ(bytes.size(), b.sent->size());
    EXPECT_TRUE(bytes == *b.sent) << "the saved body";
  }

  // What the client gets: the proxy's 502 while nothing went out yet; a trailer comes after
  // the head and the body were relayed as they arrived, so the answer is cut instead.
  struct Hostile {
    std::string name;
    std::vector<std::string> args;
    std::string status;
  } hostile[] = {
      {"a long field", {plain_base + "/value"}, "502"},
      {"a long field in a tunnel", {"--cacert", root, secure_base + "/value"}, "502"},
      {"a long field in a trailer", {plain_base + "/trailer"}, "200"},
      {"a long field in a 101 reply",
       {"-H", "Upgrade: websocket", "-H", "Connection: Upgrade", "-H", "Sec-WebSocket-Version: 13",
        "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", plain_base + "/upgrade"},
       "502"},
  };
  for (const Hostile& h : hostile) {
    SCOPED_TRACE(h.name);
    std::vector<std::string> args = {"-x", Proxy(), "-o", "/dev/null", "-w", "%{http_code}"};
    args.insert(args.end(), h.args.begin(), h.args.end());
    const auto got = Curl(args);
    EXPECT_EQ(got.out, h.status);
    // A cut answer is an error to curl, never a whole one.
    if (h.status == "200") EXPECT_NE(got.code, 0);
    json::Value summary = next_summary();
    ASSERT_TRUE(summary.is_object());
    EXPECT_EQ(summary.at("state").as_string(), "failed");
    const std::string failure(summary.at("failureMessage").as_string());
    EXPECT_NE(failure.find("длиннее 64 КиБ"), std::string::npos) << failure;
    // The program is still there.
    EXPECT_TRUE(Call("SystemService.Info").is_object());
  }
  // A client's field of the same length is refused before anything goes upstream.
  const size_t before = plain.Count();
  EXPECT_EQ(Curl({"-x", Proxy(), "-o", "/dev/null", "-w", "%{http_code}", "-H",
                  "X-Long: " + long_value, plain_base + "/ok"})
                .out,
            "431");
  EXPECT_EQ(plain.Count(), before);
  EXPECT_EQ(Curl({"-x", Proxy(), plain_base + "/ok"}).out, "ok");
  Call("ProxyService.Stop");
}

TEST_F(ProxyHarnessTest, AWorkspaceDeletedWhileOpenIsClosedAndNothingComesBackAtItsPath) {
  Upstream plain;
  SaveProxy([&](json::Object& p) { p["port"] = port_; });
  const json::Value ws = CreateWorkspace();
  const fs::path dir = std::string(ws.at("directory").as_string());
  const std::string id(ws.at("id").as_string());
  Child events = Events();
  Call("ProxyService.Start");
  Until(events, "proxy:state-changed");
  // A body large enough for a body file, and a note: every store has its folder.
  EXPECT_EQ(Curl({"-x", Proxy(), "-o", "/dev/null", plain.Base() + "/big/300000"}).code, 0);
  Until(events, "proxy:exchanges");
  auto has_body = [&dir] {
    std::error_code ec;
    const fs::path bodies = dir / ".vantrell" / "bodies";
    return fs::exists(bodies, ec) && !fs::is_empty(bodies, ec);
  };
  for (int i = 0; i < 200 && !has_body(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));  // the body file's last write
  }
  ASSERT_TRUE(has_body());
  Call("NotesService.Create", R"(["","Plan"])");

  fs::remove_all(dir);  // as another program's rm -rf
  // What the program does next, before or after it noticed, never makes the folder again:
  // a proxied exchange with a body file, a note saved.
  (void)Curl({"-x", Proxy(), "-o", "/dev/null", plain.Base() + "/big/300000"});
  (void)CallError("NotesService.Save",
                  Args({json::Value(id), json::Value(dir.string()), json::Value("Plan.md"),
                        json::Value("late"), json::Value("")}));
  json::Value closed = Until(events, "workspace:closed");
  EXPECT_EQ(closed.at("reason").as_string(), "папка пространства перемещена или удалена");
  EXPECT_EQ(closed.at("directory").as_string(), dir.string());
  EXPECT_TRUE(Call("WorkspaceService.Current").is_null());
  EXPECT_FALSE(Call("ProxyService.State").at("running").as_bool());
  EXPECT_EQ(CallError("NotesService.Save",
                      Args({json::Value(id), json::Value(dir.string()), json::Value("Plan.md"),
                            json::Value("later"), json::Value("")})),
            "рабочее пространство не открыто");
  EXPECT_NE(Curl({"-x", Proxy(), plain.Base() + "/hello"}).out, "hello");
  EXPECT_FALSE(fs::exists(dir));
  // The recent list still names the folder, as unavailable.
  json::Value recent = Call("WorkspaceService.Recent");
  ASSERT_EQ(recent.as_array().size(), 1u);
  EXPECT_FALSE(recent.as_array()[0].at("available").as_bool());
}

// Trust installation below a root of the test's own, with fake system tools first on PATH
// that log their command lines (certutil runs the real one on a real browser database).
class TrustHarnessTest : public ProxyHarnessTest {
 protected:
  TrustHarnessTest() {
    fs::create_directories(bin_);
    fs::create_directories(trust_root_);
    certutil_ = RealCertutil();
    Tool("certutil", "exec " + certutil_ + " \"$@\"");
    Tool("update-ca-certificates", "exit 0");
    extra_env_["PATH"] = bin_.string() + ":/usr/bin:/bin";
    extra_env_["VANTRELL_HARNESS_TRUST_ROOT"] = trust_root_.string();
  }
  void SetUp() override {
    if (certutil_.empty()) GTEST_SKIP() << "certutil (libnss3-tools) is not installed";
    ProxyHarnessTest::SetUp();
  }

  static std::string RealCertutil() {
    for (const char* p : {"/usr/bin/certutil", "/bin/certutil"}) {
      if (::access(p, X_OK) == 0) return p;
    }
    return "";
  }
  void Tool(const std::string& name, const std::string& body) {
    const fs::path path = bin_ / name;
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"" << name << " $*\" >> '" << log_.string()
                        << "'\n"
                        << body << "\n";
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  std::string Log() const { return ReadFile(log_); }
  void MakeNssDatabase() {
    const std::string db = home_ + "/.pki/nssdb";
    fs::create_directories(db);
    auto r = base::Run(base::Context::Background(),
                       {certutil_, "-N", "-d", "sql:" + db, "--empty-password"});
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->output : r.error().Text());
  }
  fs::path Anchors() const { return trust_root_ / "usr/local/share/ca-certificates"; }

  const fs::path base_ =
      fs::temp_directory_path() / ("vt-trust-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  const fs::path bin_ = base_ / "bin";
  const fs::path log_ = base_ / "log";
  const fs::path trust_root_ = base_ / "root";
  std::string certutil_;

 public:
  ~TrustHarnessTest() override { fs::remove_all(base_); }
};

TEST_F(TrustHarnessTest, WithoutAnAnchorFolderNothingIsTried) {
  json::Value state = Call("ProxyService.Certificate");
  EXPECT_FALSE(state.at("trusted").as_bool());
  const std::string before = Log();
  EXPECT_EQ(CallError("ProxyService.InstallCertificate"),
            "хранилище доверенных сертификатов системы не найдено: сертификат нужно установить "
            "вручную");
  EXPECT_EQ(Log(), before);
}

TEST_F(TrustHarnessTest, InstallsIntoTheAnchorsAndABrowserDatabaseUntilTheRootIsRecreated) {
  fs::create_directories(Anchors());
  MakeNssDatabase();
  json::Value installed = Call("ProxyService.InstallCertificate");
  EXPECT_TRUE(installed.at("trusted").as_bool());
  const std::string root = std::string(installed.at("filePath").as_string());
  EXPECT_EQ(ReadFile(Anchors() / "vantrell.crt"), ReadFile(root));
  EXPECT_NE(Log().find("update-ca-certificates"), std::string::npos);
  EXPECT_NE(Log().find("certutil -d sql:" + home_ + "/.pki/nssdb -A"), std::string::npos);

  // A new root: the database still holds the old certificate under the nickname.
  Stop();
  fs::remove_all(root_ / "data" / "vantrell" / "Certificates");
  fs::remove(Anchors() / "vantrell.crt");
  Serve();
  json::Value renewed = Call("ProxyService.Certificate");
  EXPECT_NE(renewed.at("fingerprint"), installed.at("fingerprint"));
  EXPECT_FALSE(renewed.at("trusted").as_bool());
}

TEST_F(TrustHarnessTest, OnAFreshAccountTheBrowserDatabaseIsMadeWithTheRoot) {
  // No browser has run yet: there is no ~/.pki.
  fs::create_directories(Anchors());
  ASSERT_FALSE(fs::exists(fs::path(home_) / ".pki"));
  json::Value installed = Call("ProxyService.InstallCertificate");
  EXPECT_TRUE(installed.at("browserTrusted").as_bool());
  EXPECT_TRUE(fs::exists(fs::path(home_) / ".pki" / "nssdb" / "cert9.db"));
  EXPECT_NE(Log().find("certutil -d sql:" + home_ + "/.pki/nssdb -A"), std::string::npos);
}

TEST_F(TrustHarnessTest, ManualCommandQuotesAHomeWithASingleQuote) {
  Stop();
  home_ = (root_ / "it's").string();
  fs::create_directories(home_);
  extra_env_["XDG_DATA_HOME"] = "";  // the certificate then lies in the home folder
  Serve();
  const std::string command =
      std::string(Call("ProxyService.Certificate").at("manualCommand").as_string());
  EXPECT_NE(command.find("it'\\''s"), std::string::npos) << command;
}

TEST_F(TrustHarnessTest, AKilledCallEndsTheCommandItRuns) {
  fs::create_directories(Anchors());
  const fs::path pid = base_ / "update.pid";
  Tool("update-ca-certificates", "echo $$ > '" + pid.string() + "'\nexec sleep 60");
  auto call =
      Child::Start({VANTRELL_HARNESS, "call", bridge_, "ProxyService.InstallCertificate", "[]"});
  ASSERT_TRUE(call) << call.error().Text();
  // Wait (bounded) until the update runs, then kill the caller.
  std::string update_pid;
  for (int i = 0; i < 2000 && update_pid.empty(); ++i) {
    update_pid = ReadFile(pid);
    if (update_pid.empty()) ::usleep(10'000);
  }
  ASSERT_FALSE(update_pid.empty()) << Log();
  call->Signal(SIGKILL);
  EXPECT_NE(call->Wait(), 0);
  const pid_t update = std::stoi(update_pid);
  bool ended = false;
  for (int i = 0; i < 2000 && !ended; ++i) {
    ended = ::kill(update, 0) != 0;
    if (!ended) ::usleep(10'000);
  }
  EXPECT_TRUE(ended) << "the update command outlived its call";
}

}  // namespace
}  // namespace vantrell::testing
