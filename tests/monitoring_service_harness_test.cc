// The monitoring service end to end: the harness runs the real back end with its schedule and
// recording notifier, monitors check a local server on 127.0.0.1 whose paths answer chosen
// statuses or hold, and the service is driven through `call`, `events` and `recorded`.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "internal/base/process.h"
#include "tests/harness_fixture.h"

namespace vantrell::testing {
namespace {

using namespace std::chrono_literals;

std::string Str(const json::Value& v) { return std::string(v.as_string()); }

// An HTTP server on 127.0.0.1 for the checks: each path answers the status it was given
// (404 when none), a held path keeps its requests waiting until it is released. Every answer
// closes its connection.
class StatusServer {
 public:
  StatusServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 64), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] { Accept(); });
  }
  ~StatusServer() {
    {
      std::lock_guard l(mu_);
      stopping_ = true;
      held_.clear();
    }
    cv_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    accept_.join();
    ::close(fd_);
    for (auto& t : serving_) t.join();
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void Answer(const std::string& path, int status) {
    std::lock_guard l(mu_);
    status_[path] = status;
  }
  void Hold(const std::string& path) {
    std::lock_guard l(mu_);
    held_.insert(path);
  }
  void Release(const std::string& path) {
    {
      std::lock_guard l(mu_);
      held_.erase(path);
    }
    cv_.notify_all();
  }
  // How many requests for `path` have arrived.
  int Arrived(const std::string& path) {
    std::lock_guard l(mu_);
    return arrived_[path];
  }
  // Waits (bounded) until `n` requests for `path` have arrived.
  bool WaitArrived(const std::string& path, int n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 30s, [&] { return arrived_[path] >= n; });
  }

 private:
  void Accept() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::lock_guard l(mu_);
      serving_.emplace_back([this, c] { Serve(c); });
    }
  }
  void Serve(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    size_t sp = head.find(' ');
    size_t sp2 = sp == std::string::npos ? sp : head.find(' ', sp + 1);
    std::string path = sp2 == std::string::npos ? "" : head.substr(sp + 1, sp2 - sp - 1);
    int status = 404;
    {
      std::unique_lock l(mu_);
      ++arrived_[path];
      cv_.notify_all();
      cv_.wait(l, [&] { return stopping_ || !held_.contains(path); });
      if (auto it = status_.find(path); it != status_.end()) status = it->second;
    }
    std::string answer = "HTTP/1.1 " + std::to_string(status) +
                         " X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    (void)!::write(c, answer.data(), answer.size());
    ::shutdown(c, SHUT_WR);
    while (::read(c, buf, sizeof buf) > 0) {
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread accept_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, int> status_;
  std::set<std::string> held_;
  std::map<std::string, int> arrived_;
  std::vector<std::thread> serving_;
};

class MonitoringServiceHarnessTest : public HarnessIntegrationTest {
 protected:
  void SetUp() override {
    extra_env_["TZ"] = "MSK-3";
    HarnessIntegrationTest::SetUp();
  }

  // A new workspace "Demo" in ~/Projects, created here and so trusted.
  void CreateWorkspace() {
    fs::create_directories(root_ / "home" / "Projects");
    json::Value w = Call("WorkspaceService.Create",
                         Args({json::Value((root_ / "home" / "Projects").string()), "Demo"}));
    ws_ = Str(w.at("directory"));
  }
  // A plain folder opened for the first time: not trusted.
  void OpenPlainFolder() {
    fs::create_directories(root_ / "home" / "plain");
    json::Value w =
        Call("WorkspaceService.Open", Args({json::Value((root_ / "home" / "plain").string())}));
    ws_ = Str(w.at("directory"));
    ASSERT_EQ(w.at("trusted"), json::Value(false));
  }
  // The draft aimed at `url`, changed by `edit`, saved into `folder`; the saved record.
  json::Value SaveMonitor(const std::string& url, const std::string& name = "", int retries = 1,
                          bool paused = false, const std::string& folder = "") {
    json::Value d = Call("MonitoringService.Draft");
    d.as_object()["request"].as_object()["url"] = url;
    if (!name.empty()) d.as_object()["name"] = name;
    d.as_object()["retries"] = retries;
    d.as_object()["paused"] = paused;
    return Call("MonitoringService.Save", Args({json::Value(folder), d}));
  }
  // The next "monitoring:update" (other events skipped); null when none came in `limit`.
  static json::Value NextUpdate(Child& events, std::chrono::milliseconds limit = 60s) {
    for (int i = 0; i < 200; ++i) {
      auto line = events.ReadLine(limit);
      if (!line) return json::Value();
      auto v = json::Parse(*line);
      if (v && v->is_object() && v->at("event") == json::Value("monitoring:update")) {
        return v->at("data");
      }
    }
    return json::Value();
  }
  // The update that carries a beat of `id`.
  static json::Value BeatUpdate(Child& events, const std::string& id) {
    for (int i = 0; i < 50; ++i) {
      json::Value u = NextUpdate(events);
      if (u.is_null()) break;
      for (const auto& b : u.at("beats").as_array()) {
        if (b.at("monitorId") == json::Value(id)) return u;
      }
    }
    ADD_FAILURE() << "no beat of " << id;
    return json::Value();
  }
  // Rows of an SQL query on the workspace database, one line each, read with python3.
  std::string Sql(const std::string& query) {
    auto r = base::Run(base::Context::Background(),
                       {"python3", "-c",
                        "import sqlite3,sys\n"
                        "c=sqlite3.connect(sys.argv[1],timeout=30)\n"
                        "for row in c.execute(sys.argv[2]): print('|'.join(map(str,row)))\n"
                        "c.commit()\n",
                        ws_ + "/.vantrell/workspace.db", query});
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->output : r.error().Text());
    return r ? r->output : "";
  }

  std::string ws_;
  StatusServer server_;
};

TEST_F(MonitoringServiceHarnessTest, WithoutAWorkspace) {
  EXPECT_EQ(Call("MonitoringService.Tree"), json::Array());
  EXPECT_EQ(Compact(Call("MonitoringService.Overview", "[0]")),
            R"({"states":[],"recent":{},"uptime":{},"latency":{}})");
  json::Value d = Call("MonitoringService.Draft");
  EXPECT_EQ(d.at("name"), json::Value("Новый монитор"));
  EXPECT_EQ(d.at("intervalSeconds"), json::Value(60));
  EXPECT_EQ(d.at("retries"), json::Value(1));
  EXPECT_EQ(d.at("retryIntervalSeconds"), json::Value(20));
  EXPECT_EQ(d.at("slowMs"), json::Value(0));
  EXPECT_EQ(d.at("paused"), json::Value(false));
  EXPECT_EQ(d.at("environmentId"), json::Value(""));
  EXPECT_EQ(Compact(d.at("assertions")),
            R"([{"kind":"status","target":"","operator":"","value":"200-299"}])");
  EXPECT_EQ(d.at("request").at("method"), json::Value("GET"));
  EXPECT_EQ(d.at("request").at("settings").at("timeoutMs"), json::Value(30000));
  EXPECT_EQ(CallError("MonitoringService.Get", R"(["x"])"), "рабочее пространство не открыто");
  EXPECT_EQ(CallError("MonitoringService.CheckNow", "[[]]"), "рабочее пространство не открыто");
  EXPECT_EQ(CallError("MonitoringService.Stats", R"(["x","day"])"),
            "рабочее пространство не открыто");
}

TEST_F(MonitoringServiceHarnessTest, AManualCheckInAnUntrustedFolderAnnouncesItsStartAndEnd) {
  server_.Answer("/ok", 200);
  OpenPlainFolder();
  json::Value saved = SaveMonitor(server_.Url("/ok"));
  std::string id = Str(saved.at("id"));
  EXPECT_TRUE(fs::exists(fs::path(ws_) / "monitors" / "Новый монитор.monitor.json"));

  Child events = Events();
  json::Value beats = Call("MonitoringService.CheckNow", "[[]]");
  ASSERT_EQ(beats.as_array().size(), 1u) << Compact(beats);
  const json::Value& beat = beats.as_array()[0];
  EXPECT_EQ(beat.at("status"), json::Value("up"));
  EXPECT_EQ(beat.at("statusCode"), json::Value(200));
  EXPECT_EQ(beat.at("manual"), json::Value(true));
  EXPECT_TRUE(Str(beat.at("at")).ends_with("+03:00")) << Compact(beat);

  json::Value start = NextUpdate(events);
  ASSERT_TRUE(start.is_object());
  EXPECT_EQ(start.at("beats"), json::Array());
  EXPECT_EQ(start.at("states").as_array()[0].at("checking"), json::Value(true));
  json::Value end = NextUpdate(events);
  ASSERT_TRUE(end.is_object());
  EXPECT_EQ(end.at("beats"), json::Array({beat}));
  const json::Value& state = end.at("states").as_array()[0];
  EXPECT_EQ(state.at("checking"), json::Value(false));
  EXPECT_NE(state.at("nextAt"), json::Value(""));
  EXPECT_EQ(state.at("status"), json::Value("up"));

  // An untrusted folder runs no scheduled check: the first would have come 2 s after saving.
  EXPECT_TRUE(NextUpdate(events, 4s).is_null());
  EXPECT_EQ(server_.Arrived("/ok"), 1);
}

TEST_F(MonitoringServiceHarnessTest, AFailingMonitorAlertsOpensAnIncidentAndRecoversQuietly) {
  server_.Answer("/shop", 500);
  CreateWorkspace();
  Child events = Events();
  std::string id = Str(SaveMonitor(server_.Url("/shop"), "Shop", 0).at("id"));
  json::Value failed = BeatUpdate(events, id);
  ASSERT_TRUE(failed.is_object());
  EXPECT_EQ(failed.at("beats").as_array()[0].at("status"), json::Value("down"));

  json::Value notes = Recorded().at("notifications");
  EXPECT_EQ(Compact(notes),
            R"([{"title":"«Shop» не работает","body":"код ответа 500, ожидался 200-299"}])");

  json::Value stats = Call("MonitoringService.Stats", Args({json::Value(id), "day"}));
  ASSERT_EQ(stats.at("incidents").as_array().size(), 1u) << Compact(stats);
  const json::Value& incident = stats.at("incidents").as_array()[0];
  EXPECT_EQ(incident.at("endedAt"), json::Value(""));
  json::Value later = Call("MonitoringService.Stats", Args({json::Value(id), "day"}));
  EXPECT_GT(later.at("incidents").as_array()[0].at("durationMs").to_number<double>(),
            incident.at("durationMs").to_number<double>());
  std::string exchange = Str(incident.at("exchangeId"));
  ASSERT_FALSE(exchange.empty());
  json::Value detail = Call("TrafficService.Get", Args({json::Value(exchange)}));
  EXPECT_EQ(detail.at("summary").at("statusCode"), json::Value(500)) << Compact(detail);

  server_.Answer("/shop", 200);
  json::Value beats = Call("MonitoringService.CheckNow", Args({json::Array({json::Value(id)})}));
  ASSERT_EQ(beats.as_array().size(), 1u);
  EXPECT_EQ(beats.as_array()[0].at("status"), json::Value("up"));
  json::Value after = Call("MonitoringService.Stats", Args({json::Value(id), "day"}));
  EXPECT_NE(after.at("incidents").as_array()[0].at("endedAt"), json::Value(""));
  EXPECT_EQ(Recorded().at("notifications").as_array().size(), 1u);
}

TEST_F(MonitoringServiceHarnessTest, ACollectionFolderBecomesMonitorsAgainAndAgain) {
  OpenPlainFolder();
  Call("ClientService.CreateFolder", R"(["", "api"])");
  Call("ClientService.CreateFolder", R"(["api", "sub"])");
  for (const auto& [folder, name] : std::vector<std::pair<std::string, std::string>>{
           {"api", "Users"}, {"api", "Orders"}, {"api/sub", "Deep"}}) {
    json::Value r = Call("ClientService.NewRequest", Args({json::Value(name)}));
    r.as_object()["url"] = server_.Url("/" + name);
    Call("ClientService.SaveRequest", Args({json::Value(folder), r}));
  }
  EXPECT_EQ(Compact(Call("MonitoringService.FromCollectionFolder", R"(["api"])")),
            R"({"folder":"api","created":3})");
  EXPECT_EQ(Compact(Call("MonitoringService.FromCollectionFolder", R"(["api"])")),
            R"({"folder":"api","created":3})");
  const fs::path m = fs::path(ws_) / "monitors" / "api";
  for (const char* file :
       {"Users.monitor.json", "Users 2.monitor.json", "Orders.monitor.json",
        "Orders 2.monitor.json", "sub/Deep.monitor.json", "sub/Deep 2.monitor.json"}) {
    EXPECT_TRUE(fs::exists(m / file)) << file;
  }
  EXPECT_EQ(CallError("MonitoringService.FromCollectionFolder", R"(["nope"])"), "папка не найдена");
  EXPECT_EQ(CallError("MonitoringService.FromCollectionFolder", R"(["api/sub/Deep"])"),
            "папка не найдена");

  json::Value tree = Call("MonitoringService.Tree");
  ASSERT_EQ(tree.as_array().size(), 1u);
  EXPECT_EQ(tree.as_array()[0].at("path"), json::Value("api"));
  EXPECT_EQ(Call("MonitoringService.SetFolderPaused", R"(["api/sub", true])"), json::Value());
  EXPECT_NE(ReadFile(m / "sub" / "Deep 2.monitor.json").find("\"paused\": true"),
            std::string::npos);
  EXPECT_EQ(ReadFile(m / "Users.monitor.json").find("\"paused\""), std::string::npos);
}

TEST_F(MonitoringServiceHarnessTest, PausingEmptyFoldersAndBeatPages) {
  server_.Answer("/ok", 200);
  OpenPlainFolder();
  std::string a = Str(SaveMonitor(server_.Url("/ok"), "A").at("id"));
  EXPECT_EQ(CallError("MonitoringService.SetPaused",
                      Args({json::Array({json::Value(a), json::Value("nope")}), true})),
            "монитор не найден");
  EXPECT_NE(ReadFile(fs::path(ws_) / "monitors" / "A.monitor.json").find("\"paused\": true"),
            std::string::npos);

  EXPECT_EQ(Call("MonitoringService.CreateFolder", R"(["", "empty"])"), json::Value("empty"));
  // The call that failed on its second monitor did not reload the schedule; the reload after
  // the new folder takes the saved flag in on the monitoring thread. Wait (bounded) until the
  // schedule has it, so that the checks below start from a paused monitor.
  auto status = [&] {
    json::Value o = Call("MonitoringService.Overview", "[1]");
    const auto& states = o.at("states").as_array();
    return states.empty() ? json::Value() : states[0].at("status");
  };
  for (int i = 0; i < 200 && status() != json::Value("paused"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_EQ(status(), json::Value("paused"));
  Child events = Events();
  EXPECT_EQ(Call("MonitoringService.CheckFolder", R"(["empty"])"), json::Array());
  // Two beats of a: a page of one and then the older one.
  ASSERT_EQ(Call("MonitoringService.CheckFolder", R"([""])").as_array().size(), 1u);
  ASSERT_EQ(
      Call("MonitoringService.CheckNow", Args({json::Array({json::Value(a)})})).as_array().size(),
      1u);
  // The empty folder checked nothing: a has the two beats of the two checks, each announced
  // at its start and end, and its state stays paused.
  EXPECT_EQ(Call("MonitoringService.Beats", Args({json::Value(a), 0, 10})).as_array().size(), 2u);
  for (int i = 0; i < 4; ++i) {
    json::Value u = NextUpdate(events);
    ASSERT_TRUE(u.is_object());
    EXPECT_EQ(u.at("states").as_array()[0].at("id"), json::Value(a));
    EXPECT_EQ(u.at("states").as_array()[0].at("status"), json::Value("paused"));
    EXPECT_EQ(u.at("states").as_array()[0].at("nextAt"), json::Value(""));
  }
  json::Value one = Call("MonitoringService.Beats", Args({json::Value(a), 0, -5}));
  ASSERT_EQ(one.as_array().size(), 1u);
  json::Value older =
      Call("MonitoringService.Beats", Args({json::Value(a), one.as_array()[0].at("id"), 10}));
  ASSERT_EQ(older.as_array().size(), 1u);
  EXPECT_LT(older.as_array()[0].at("id").to_number<int64_t>(),
            one.as_array()[0].at("id").to_number<int64_t>());

  // Six hundred stored beats: a page holds at most 500.
  Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<600) "
      "INSERT INTO monitor_beats (monitor_id, checked_at, status) "
      "SELECT '" +
      a + "', 1700000000000 + i, 'up' FROM n");
  EXPECT_EQ(Call("MonitoringService.Beats", Args({json::Value(a), 0, 10000})).as_array().size(),
            500u);
  // The overview's recent beats per monitor: 1 to 100.
  EXPECT_EQ(Call("MonitoringService.Overview", "[1000]").at("recent").at(a).as_array().size(),
            100u);
  EXPECT_EQ(Call("MonitoringService.Overview", "[0]").at("recent").at(a).as_array().size(), 1u);
}

TEST_F(MonitoringServiceHarnessTest, StatisticsAndDeletingForgetsTheHistory) {
  server_.Answer("/ok", 200);
  OpenPlainFolder();
  std::string id = Str(SaveMonitor(server_.Url("/ok"), "S").at("id"));
  json::Value empty = Call("MonitoringService.Stats", Args({json::Value(id), "year"}));
  EXPECT_EQ(empty.at("uptimeDay"), json::Value());
  EXPECT_EQ(empty.at("uptimeYear"), json::Value());
  EXPECT_EQ(empty.at("series"), json::Array());
  EXPECT_EQ(empty.at("incidents"), json::Array());
  EXPECT_EQ(empty.at("samples"), json::Value(0));

  Call("MonitoringService.CheckNow", "[[]]");
  Call("MonitoringService.CheckNow", "[[]]");
  json::Value stats = Call("MonitoringService.Stats", Args({json::Value(id), "year"}));
  EXPECT_EQ(stats.at("uptimeDay").to_number<double>(), 1.0);
  EXPECT_EQ(stats.at("samples"), json::Value(2));
  ASSERT_FALSE(stats.at("series").as_array().empty());
  for (const auto& p : stats.at("series").as_array()) {
    std::string at = Str(p.at("at"));  // 2026-12-16T15:45:00+03:00
    ASSERT_GE(at.size(), 19u) << at;
    EXPECT_EQ(std::stoi(at.substr(14, 2)) % 15, 0) << at;
    EXPECT_EQ(at.substr(17, 2), "00") << at;
  }
  json::Value overview = Call("MonitoringService.Overview", "[40]");
  EXPECT_EQ(overview.at("states").as_array().size(), 1u);
  EXPECT_EQ(overview.at("recent").at(id).as_array().size(), 2u);
  EXPECT_EQ(overview.at("uptime").at(id).to_number<double>(), 1.0);
  EXPECT_TRUE(overview.at("latency").at(id).is_number());

  EXPECT_EQ(Call("MonitoringService.Delete", Args({json::Value(id)})), json::Value());
  EXPECT_FALSE(fs::exists(fs::path(ws_) / "monitors" / "S.monitor.json"));
  EXPECT_EQ(Call("MonitoringService.Tree"), json::Array());
  EXPECT_EQ(Call("MonitoringService.Overview", "[40]").at("states"), json::Array());
  EXPECT_EQ(Sql("SELECT count(*) FROM monitor_beats WHERE monitor_id = '" + id + "'"), "0\n");
}

TEST_F(MonitoringServiceHarnessTest, ACheckWhoseCallerLeftIsStillRecorded) {
  server_.Hold("/hold");
  server_.Answer("/hold", 200);
  OpenPlainFolder();
  std::string id = Str(SaveMonitor(server_.Url("/hold"), "Held", 1, true).at("id"));
  Child events = Events();
  auto call = Child::Start({VANTRELL_HARNESS, "call", bridge_, "MonitoringService.CheckNow",
                            Args({json::Array({json::Value(id)})})});
  ASSERT_TRUE(call);
  ASSERT_TRUE(server_.WaitArrived("/hold", 1));
  // Ending the caller closes its connection, which cancels the call.
  call->Signal(SIGKILL);
  call->Wait();
  server_.Release("/hold");
  json::Value u = BeatUpdate(events, id);
  ASSERT_TRUE(u.is_object());
  json::Value beats = Call("MonitoringService.Beats", Args({json::Value(id), 0, 10}));
  ASSERT_EQ(beats.as_array().size(), 1u);
  EXPECT_EQ(beats.as_array()[0].at("manual"), json::Value(true));
  EXPECT_EQ(beats.as_array()[0].at("status"), json::Value("up"));
}

}  // namespace
}  // namespace vantrell::testing
