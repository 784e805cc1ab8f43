// Monitoring end to end: the harness runs the real back end with its real clock; monitors
// check local upstreams on 127.0.0.1 and alerts land in the harness's record.
#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "internal/testing/scripted_upstream.h"
#include "internal/testing/upstream.h"
#include "tests/harness_fixture.h"

namespace vantrell::testing {
namespace {

std::string Count(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out = "?";
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      out = std::to_string(sqlite3_column_int64(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

class MonitoringHarnessTest : public HarnessIntegrationTest {
 protected:
  // A monitor file of `path` on the upstream, written outside the workspace.
  fs::path MonitorFile(const std::string& id, const std::string& name, const std::string& path) {
    fs::path staged = root_ / "staged" / (name + ".monitor.json");
    fs::create_directories(staged.parent_path());
    std::ofstream(staged) << R"({"id":")" << id << R"(","name":")" << name
                          << R"(","intervalSeconds":60,"retries":0,)"
                          << R"("assertions":[{"kind":"status","value":"200-299"}],)"
                          << R"("request":{"name":")" << name << R"(","method":"GET","url":")"
                          << server_.Base() << path << R"("}})";
    return staged;
  }
  // Moves staged monitor files into the workspace's "monitors" folder at once.
  void MoveIn(const fs::path& ws) { fs::rename(root_ / "staged", ws / "monitors"); }
  // The alerts recorded so far, waiting (bounded) until there are `n`.
  json::Array Notifications(size_t n) {
    json::Array got;
    for (int i = 0; i < 200; ++i) {
      got = Recorded().at("notifications").as_array();
      if (got.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polls the record
    }
    return got;
  }

  Upstream server_;
};

TEST_F(MonitoringHarnessTest, MonitorsMovedIntoACreatedWorkspaceAreCheckedAndAlert) {
  fs::create_directories(root_ / "home" / "Projects");
  Call("WorkspaceService.Create",
       Args({json::Value((root_ / "home" / "Projects").string()), json::Value("Shop")}));
  const fs::path ws = root_ / "home" / "Projects" / "Shop";
  MonitorFile("a", "Shop", "/status/500");
  MonitorFile("b", "Cart", "/status/503");
  MoveIn(ws);
  ASSERT_TRUE(server_.WaitForRequests(2, std::chrono::seconds(20)));
  auto alerts = Notifications(2);
  ASSERT_EQ(alerts.size(), 2u);
  // Identifier order: "a" first.
  EXPECT_EQ(json::Write(alerts[0], json::Indent::kNone),
            R"({"title":"«Shop» не работает","body":"код ответа 500, ожидался 200-299"})");
  EXPECT_EQ(json::Write(alerts[1], json::Indent::kNone),
            R"({"title":"«Cart» не работает","body":"код ответа 503, ожидался 200-299"})");
  const fs::path db = ws / ".vantrell" / "workspace.db";
  EXPECT_EQ(Count(db, "select count(*) from exchanges where origin='uptime'"), "2");
  EXPECT_EQ(Count(db, "select count(*) from monitor_incidents"), "2");
  EXPECT_EQ(Count(db, "select count(*) from monitor_beats where status='down'"), "2");
}

TEST_F(MonitoringHarnessTest, APlainFolderChecksOnlyOnceTrusted) {
  const fs::path ws = root_ / "home" / "plain";
  fs::create_directories(ws);
  MonitorFile("a", "Shop", "/status/200");
  MoveIn(ws);
  auto opened = Call("WorkspaceService.Open", Args({json::Value(ws.string())}));
  EXPECT_FALSE(opened.at("trusted").as_bool());
  EXPECT_EQ(server_.Requests().size(), 0u);
  Call("WorkspaceService.Trust");
  ASSERT_TRUE(server_.WaitForRequests(1, std::chrono::seconds(20)));
}

TEST_F(MonitoringHarnessTest, ClosingDuringAHeldCheckReturnsAtOnceAndStoresNoBeat) {
  fs::create_directories(root_ / "home" / "Projects");
  Call("WorkspaceService.Create",
       Args({json::Value((root_ / "home" / "Projects").string()), json::Value("Held")}));
  const fs::path ws = root_ / "home" / "Projects" / "Held";
  MonitorFile("a", "Held", "/hold/200");
  MoveIn(ws);
  ASSERT_TRUE(server_.WaitForRequests(1, std::chrono::seconds(20)));
  Call("WorkspaceService.Close");
  server_.Release();
  const fs::path db = ws / ".vantrell" / "workspace.db";
  EXPECT_EQ(Count(db, "select count(*) from monitor_beats"), "0");
  EXPECT_EQ(Count(db, "select count(*) from exchanges"), "0");
  EXPECT_EQ(Recorded().at("notifications").as_array().size(), 0u);
}

TEST_F(MonitoringHarnessTest, ADownMonitorWhoseFileBreaksForAMomentRecoversAndACopyIsItsOwn) {
  std::atomic<int> status{503};
  ScriptedUpstream target([&status](const ScriptedRequest&) {
    return ScriptedAnswer{fmt::format("HTTP/1.1 {} X\r\nContent-Length: 0\r\n\r\n", status.load())};
  });
  fs::create_directories(root_ / "home" / "Projects");
  Call("WorkspaceService.Create",
       Args({json::Value((root_ / "home" / "Projects").string()), json::Value("Shop")}));
  const fs::path ws = root_ / "home" / "Projects" / "Shop";
  const fs::path db = ws / ".vantrell" / "workspace.db";
  const std::string text =
      fmt::format(R"({{"id":"a","name":"Shop","intervalSeconds":60,"retries":0,)"
                  R"("assertions":[{{"kind":"status","value":"200-299"}}],)"
                  R"("request":{{"name":"Shop","method":"GET","url":"http://127.0.0.1:{}/h"}}}})",
                  target.port());
  fs::create_directories(root_ / "staged");
  std::ofstream(root_ / "staged" / "Shop.monitor.json") << text;
  MoveIn(ws);
  const fs::path file = ws / "monitors" / "Shop.monitor.json";
  auto alerts = Notifications(1);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].at("title").as_string(), "«Shop» не работает");
  EXPECT_EQ(Count(db, "select count(*) from monitor_incidents where ended_at = 0"), "1");

  // Half an edit for 2 s (unparseable), then the file as it was, with the target up again:
  // the next pass is the same monitor, which closes its incident and says so.
  std::ofstream(file, std::ios::trunc) << R"({"id": "a", "name": )";
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the break the user makes
  status = 200;
  std::ofstream(file, std::ios::trunc) << text;
  alerts = Notifications(2);
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[1].at("title").as_string(), "«Shop» снова работает");
  EXPECT_EQ(Count(db, "select count(*) from monitor_incidents"), "1");
  EXPECT_EQ(Count(db, "select count(*) from monitor_incidents where ended_at = 0"), "0");

  // A copy of the file is a monitor of its own, checked on its own: never a row that shares
  // the first one's status. Its target is down, so it must be seen failing.
  const size_t before = target.Count();
  status = 500;
  fs::copy_file(file, ws / "monitors" / "Shop copy.monitor.json");
  alerts = Notifications(3);
  ASSERT_EQ(alerts.size(), 3u);
  EXPECT_EQ(alerts[2].at("title").as_string(), "«Shop» не работает");
  EXPECT_GT(target.Count(), before);
  json::Value overview = Call("MonitoringService.Overview", "[1]");
  std::map<std::string, std::string> states;
  for (const auto& st : overview.at("states").as_array()) {
    states[std::string(st.at("id").as_string())] = st.at("status").as_string();
  }
  ASSERT_EQ(states.size(), 2u) << Compact(overview);
  EXPECT_EQ(states["a"], "up");  // its next pass is a minute away
  for (const auto& [id, st] : states) {
    if (id != "a") {
      EXPECT_EQ(st, "down") << id;
    }
  }
}

}  // namespace
}  // namespace vantrell::testing
