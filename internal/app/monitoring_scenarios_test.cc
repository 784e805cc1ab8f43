#include <gtest/gtest.h>

#include <filesystem>

#include "internal/app/client_scenarios.h"
#include "internal/app/monitoring.h"
#include "internal/app/runtime_fixture.h"
#include "internal/app/session.h"
#include "internal/platform/storage/sqlite/monitoring_history.h"

namespace vantrell::app {
namespace {

namespace apiclient = domain::apiclient;
namespace uptime = domain::uptime;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;

// The scenarios over a real workspace; the schedule is the fixture's, which records its
// Reload calls and runs nothing.
class MonitoringScenarios : public testing::RuntimeTest {
 protected:
  void Open() {
    auto ws = rt->CreateWorkspace(ctx, Folder("ws"), "Demo");
    ASSERT_TRUE(ws) << ws.error().Text();
    session = *rt->Session();
    calls.Take();
  }
  Monitoring& m() { return rt->Monitoring(); }
  int Reloads() {
    int n = 0;
    for (const auto& line : calls.Take()) {
      n += line.starts_with("monitoring.Reload") && !line.starts_with("monitoring.Reload(watcher)");
    }
    return n;
  }
  apiclient::Request Req(std::string name, std::string url = "http://127.0.0.1:1/x") {
    apiclient::Request r;
    r.id = base::NewUuid();
    r.name = std::move(name);
    r.url = std::move(url);
    return r.Normalize();
  }
  uptime::MonitorEntry Saved(std::string name, std::string folder = "") {
    auto e = m().FromRequest(ctx, folder, Req(std::move(name)));
    EXPECT_TRUE(e) << e.error().Text();
    return e ? *e : uptime::MonitorEntry{};
  }
  void Beat(const std::string& id, std::string_view status, base::Time at,
            milliseconds total = milliseconds(10)) {
    uptime::Beat b;
    b.monitor_id = id;
    b.at = at;
    b.status = std::string(status);
    b.timing.total = total;
    ASSERT_TRUE(session->Checks()->SaveBeat(ctx, b));
  }

  base::Context ctx;
  std::shared_ptr<Session> session;
};

TEST_F(MonitoringScenarios, DraftsTakeTheDefaultsAndTheActiveEnvironment) {
  uptime::MonitorEntry bare = m().Draft("Новый монитор");
  EXPECT_EQ(bare.monitor.name, "Новый монитор");
  EXPECT_EQ(bare.monitor.environment_id, "");
  EXPECT_EQ(bare.request.settings.timeout_ms, 30000);
  EXPECT_TRUE(bare.request.settings.follow_redirects);
  EXPECT_FALSE(bare.request.settings.insecure_tls);
  EXPECT_FALSE(m().Get(ctx, "x"));

  Open();
  ASSERT_TRUE(session->SetActiveEnvironment("e1"));
  EXPECT_EQ(m().Draft("x").monitor.environment_id, "e1");

  EXPECT_EQ(Saved("  Users  ").monitor.name, "Users");
  EXPECT_EQ(Saved("").monitor.name, "Новый монитор");
  EXPECT_EQ(Reloads(), 2);

  apiclient::Request stored = Req("Orders");
  ASSERT_TRUE(session->Stores().collections->Save(ctx, "", stored));
  auto from = m().FromCollection(ctx, stored.id, "shop");
  ASSERT_TRUE(from) << from.error().Text();
  EXPECT_NE(from->request.id, stored.id);
  EXPECT_NE(from->monitor.id, "");
  EXPECT_EQ(from->monitor.environment_id, "e1");
  EXPECT_EQ(from->folder, "shop");
  // A saved monitor stays in its folder whatever folder a later save names.
  auto again = m().Save(ctx, "elsewhere", *from);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->folder, "shop");
  EXPECT_TRUE(base::Is(m().FromCollection(ctx, "nope", "").error(), apiclient::ErrRequestNotFound));
}

TEST_F(MonitoringScenarios, CollectionFoldersImportDepthFirstAndReloadOnlyWhenSomethingCame) {
  Open();
  auto& collections = *session->Stores().collections;
  ASSERT_TRUE(collections.CreateFolder(ctx, "", "empty"));
  ASSERT_TRUE(collections.CreateFolder(ctx, "", "api"));
  ASSERT_TRUE(collections.CreateFolder(ctx, "api", "v1"));
  ASSERT_TRUE(collections.Save(ctx, "api", Req("Users")));
  ASSERT_TRUE(collections.Save(ctx, "api", Req("Orders")));
  ASSERT_TRUE(collections.Save(ctx, "api/v1", Req("Deep")));

  Monitoring::FolderImport none = m().FromCollectionFolder(ctx, "empty");
  ASSERT_TRUE(none.status) << none.status.error().Text();
  EXPECT_EQ(none.folder, "empty");
  EXPECT_EQ(none.created, 0);
  EXPECT_TRUE(std::filesystem::is_directory(session->Stores().monitors->Root() + "/empty"));
  EXPECT_EQ(Reloads(), 0);

  Monitoring::FolderImport api = m().FromCollectionFolder(ctx, "api");
  ASSERT_TRUE(api.status) << api.status.error().Text();
  EXPECT_EQ(api.created, 3);
  EXPECT_EQ(Reloads(), 1);
  auto ids = m().IDsIn(ctx, "api/v1");
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  EXPECT_EQ(m().Get(ctx, (*ids)[0])->monitor.name, "Deep");
  EXPECT_EQ(m().IDsIn(ctx, "api")->size(), 3u);
  EXPECT_EQ(m().IDsIn(ctx, "")->size(), 3u);
  EXPECT_EQ(m().IDsIn(ctx, "ap")->size(), 0u);

  for (std::string_view path : {"nope", "api/Users", "", "api/"}) {
    Monitoring::FolderImport bad = m().FromCollectionFolder(ctx, path);
    ASSERT_FALSE(bad.status) << path;
    EXPECT_EQ(bad.status.error().Text(), "папка не найдена") << path;
  }
}

TEST_F(MonitoringScenarios, PausingStopsAtTheFirstUnknownMonitorWithoutAReload) {
  Open();
  uptime::MonitorEntry a = Saved("A"), b = Saved("B");
  calls.Take();
  auto st = m().SetPaused(ctx, {a.monitor.id, "nope", b.monitor.id}, true);
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::Is(st.error(), uptime::ErrMonitorNotFound));
  EXPECT_TRUE(m().Get(ctx, a.monitor.id)->monitor.paused);
  EXPECT_FALSE(m().Get(ctx, b.monitor.id)->monitor.paused);
  EXPECT_EQ(Reloads(), 0);
  // Nothing to change still reloads.
  ASSERT_TRUE(m().SetPaused(ctx, {a.monitor.id}, true));
  EXPECT_EQ(Reloads(), 1);
}

TEST_F(MonitoringScenarios, DeletingForgetsTheHistoryOfEveryMonitorBelowTheFolder) {
  Open();
  uptime::MonitorEntry top = Saved("Top", "a"), deep = Saved("Deep", "a/b"),
                       other = Saved("Other", "ab");
  const base::Time now = base::Time::Now();
  for (const auto* e : {&top, &deep, &other}) Beat(e->monitor.id, uptime::kUp, now);
  calls.Take();
  ASSERT_TRUE(m().DeleteFolder(ctx, "a"));
  EXPECT_EQ(Reloads(), 1);
  EXPECT_TRUE(m().Beats(ctx, top.monitor.id, 0, 10)->empty());
  EXPECT_TRUE(m().Beats(ctx, deep.monitor.id, 0, 10)->empty());
  EXPECT_EQ(m().Beats(ctx, other.monitor.id, 0, 10)->size(), 1u);

  ASSERT_TRUE(m().Delete(ctx, other.monitor.id));
  EXPECT_TRUE(m().Beats(ctx, other.monitor.id, 0, 10)->empty());
  EXPECT_TRUE(base::Is(m().Delete(ctx, other.monitor.id).error(), uptime::ErrMonitorNotFound));
  auto tree = m().Tree(ctx);
  ASSERT_EQ(tree->size(), 1u);  // the folder "ab", now empty
  EXPECT_EQ((*tree)[0].path, "ab");
  EXPECT_TRUE((*tree)[0].children.empty());
}

TEST_F(MonitoringScenarios, OverviewAndStatisticsFromTheHistory) {
  Open();
  const base::Time now = base::Time::Now();
  // x: up 20 ms, degraded, then down (newest); y: only pending.
  Beat("x", uptime::kUp, now.Add(-minutes(3)), milliseconds(20));
  Beat("x", uptime::kDegraded, now.Add(-minutes(2)), milliseconds(700));
  Beat("x", uptime::kDown, now.Add(-minutes(1)), milliseconds(5));
  Beat("x", uptime::kUp, now.Add(-hours(30)), milliseconds(40));
  Beat("y", uptime::kPending, now.Add(-minutes(1)));

  auto one = m().Overview(ctx, 1);
  ASSERT_TRUE(one) << one.error().Text();
  EXPECT_EQ(one->recent.at("x").size(), 1u);
  EXPECT_FALSE(one->latency.contains("x"));  // its newest beat failed
  EXPECT_DOUBLE_EQ(one->uptime.at("x"), 2.0 / 3.0);
  EXPECT_FALSE(one->uptime.contains("y"));
  EXPECT_TRUE(one->states.empty());
  auto two = m().Overview(ctx, 2);
  EXPECT_DOUBLE_EQ(two->latency.at("x"), 700);

  for (std::string_view range : {"year", "day", "anything"}) {
    auto s = m().Stats(ctx, "x", range);
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_DOUBLE_EQ(*s->uptime.day, 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(*s->uptime.week, 3.0 / 4.0);
    EXPECT_EQ(s->latency.samples, 2) << range;  // the passing ones of 24 hours
    ASSERT_FALSE(s->series.empty()) << range;
    for (const uptime::Point& p : s->series) {
      EXPECT_EQ(p.at.UnixMilli() % (15 * 60 * 1000), 0) << range;
      EXPECT_GE(p.at, now.Add(-hours(25))) << range;
    }
  }
  auto hour = m().Stats(ctx, "x", "hour");
  for (const uptime::Point& p : hour->series) EXPECT_EQ(p.at.UnixMilli() % 60000, 0);
  auto none = m().Stats(ctx, "nobody", "week");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->uptime.day);
  EXPECT_FALSE(none->uptime.year);
  EXPECT_EQ(none->latency.samples, 0);
  EXPECT_TRUE(none->series.empty());
  EXPECT_TRUE(none->incidents.empty());
}

}  // namespace
}  // namespace vantrell::app
