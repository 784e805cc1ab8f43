#include "internal/app/monitoring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/app/runtime_fixture.h"
#include "internal/base/crypto.h"
#include "internal/base/time_source.h"
#include "internal/platform/storage/vault/monitors.h"
#include "internal/testing/upstream.h"

namespace vantrell::app {
namespace {

namespace uptime = domain::uptime;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::RuntimeTest;
using ::testing::SizeIs;

const base::Context kBg = base::Context::Background();

struct Alert {
  std::string title;
  std::string body;
  friend bool operator==(const Alert&, const Alert&) = default;
};

std::string Query(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
          const unsigned char* t = sqlite3_column_text(stmt, i);
          if (i > 0) out += "|";
          out += t != nullptr ? reinterpret_cast<const char*>(t) : "";
        }
        out += "\n";
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

// A monitor of `url` that expects 2xx.
uptime::MonitorEntry Monitor(const std::string& id, const std::string& name, const std::string& url,
                             int64_t retries = 0, int64_t interval = 60) {
  uptime::MonitorEntry e;
  e.monitor.id = id;
  e.monitor.name = name;
  e.monitor.interval_seconds = interval;
  e.monitor.retries = retries;
  e.monitor.retry_interval_seconds = 20;
  e.monitor.assertions = {{"status", "", "", "200-299"}};
  e.request.id = base::NewUuid();
  e.request.name = name;
  e.request.method = "GET";
  e.request.url = url;
  e.request.settings.timeout_ms = 30000;
  return e;
}

class AppMonitoring : public RuntimeTest {
 protected:
  void SetUp() override {
    options.now = clock;
    options.controllers.monitoring = MonitoringFactory();
    RuntimeTest::SetUp();
    rt->Monitoring().Subscribe([this](const MonitoringUpdate& u) {
      {
        std::lock_guard lk(mu);
        updates.push_back(u);
      }
      cv.notify_all();
    });
    rt->Monitoring().SetNotifier([this](std::string title, std::string body) {
      std::lock_guard lk(mu);
      alerts.push_back({std::move(title), std::move(body)});
    });
    start = clock->Now();
  }

  void TearDown() override {
    server.Release();
    RuntimeTest::TearDown();
  }

  // A workspace whose monitor files exist before it opens: trusted (made here) or not (a
  // plain folder opened for the first time).
  void OpenWith(bool trusted, const std::vector<uptime::MonitorEntry>& monitors) {
    if (trusted) {
      auto ws = rt->CreateWorkspace(kBg, Folder("work"), "shop");
      ASSERT_TRUE(ws) << ws.error().Text();
      dir = ws->directory;
      ASSERT_TRUE(rt->CloseWorkspace(kBg));
    } else {
      dir = Folder("plain");
    }
    for (const auto& m : monitors) Save(m);
    auto ws = rt->OpenWorkspace(kBg, dir);
    ASSERT_TRUE(ws) << ws.error().Text();
    start = clock->Now();
  }

  void Save(const uptime::MonitorEntry& m) {
    platform::storage::vault::Monitors store(dir + "/monitors");
    auto saved = store.Save(kBg, "", m);
    ASSERT_TRUE(saved) << saved.error().Text();
  }

  std::string Url(const std::string& path) const { return server.Base() + path; }
  std::string Db() const { return dir + "/.vantrell/workspace.db"; }

  // Moves the clock to where the loop sleeps next; the time from the start.
  nanoseconds ToNextWake() {
    auto at = clock->AwaitSleeper();
    EXPECT_TRUE(at) << "the loop never went to sleep";
    if (!at) return {};
    clock->Advance(*at - clock->Now());
    return *at - start;
  }
  // Moves the clock to `t` (from the start), waking the loop each time it planned to.
  void RunTo(nanoseconds t) {
    const base::Reading end = start.Add(t);
    while (clock->Now() < end) {
      auto at = clock->AwaitSleeper();
      ASSERT_TRUE(at) << "the loop never went to sleep";
      clock->Advance(std::min(*at - clock->Now(), end - clock->Now()));
    }
  }

  // The beats of the updates that ended a check, in order, once there are `n`.
  std::vector<uptime::Beat> AwaitBeats(size_t n) {
    std::unique_lock lk(mu);
    std::vector<uptime::Beat> beats;
    cv.wait_for(lk, seconds(20), [&] {
      beats.clear();
      for (const auto& u : updates)
        for (const auto& b : u.beats) beats.push_back(b);
      return beats.size() >= n;
    });
    EXPECT_THAT(beats, SizeIs(n));
    return beats;
  }
  std::vector<MonitoringUpdate> Updates() {
    std::lock_guard lk(mu);
    return updates;
  }
  std::vector<Alert> Alerts() {
    std::lock_guard lk(mu);
    return alerts;
  }

  std::shared_ptr<base::ManualTime> clock = std::make_shared<base::ManualTime>();
  vantrell::testing::Upstream server;
  base::Reading start;
  std::string dir;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<MonitoringUpdate> updates;
  std::vector<Alert> alerts;
};

TEST_F(AppMonitoring, NewMonitorsStartTwoSecondsInHalfASecondApartInIdentifierOrder) {
  std::vector<uptime::MonitorEntry> ms;
  for (std::string id : {"e", "b", "d", "a", "c"})
    ms.push_back(Monitor(id, "m" + id, Url("/echo?m=" + id)));
  OpenWith(true, ms);
  std::vector<nanoseconds> starts;
  for (size_t i = 1; i <= 5; ++i) {
    starts.push_back(ToNextWake());
    ASSERT_TRUE(server.WaitForRequests(i));
  }
  EXPECT_THAT(starts, ElementsAre(milliseconds(2000), milliseconds(2500), milliseconds(3000),
                                  milliseconds(3500), milliseconds(4000)));
  std::vector<std::string> targets;
  for (const auto& r : server.Requests()) targets.push_back(r.target);
  EXPECT_THAT(targets,
              ElementsAre("/echo?m=a", "/echo?m=b", "/echo?m=c", "/echo?m=d", "/echo?m=e"));
  // Checks run side by side, so their beats may be announced in any order: each carries the
  // time its check began.
  auto beats = AwaitBeats(5);
  ASSERT_THAT(beats, SizeIs(5));
  std::map<std::string, uptime::Beat> by_monitor;
  for (const auto& b : beats) by_monitor[b.monitor_id] = b;
  const uptime::Beat& first = by_monitor["a"];
  EXPECT_EQ(first.status, "up");
  EXPECT_EQ(first.at, start.Add(seconds(2)).wall);
  EXPECT_EQ(by_monitor["e"].at, start.Add(seconds(4)).wall);
  EXPECT_EQ(first.timing.total > nanoseconds(0), true);
}

TEST_F(AppMonitoring, AnUntrustedWorkspaceChecksNothingUntilTrustedThenTheOverdueAtOnce) {
  OpenWith(false, {Monitor("a", "A", Url("/status/200")), Monitor("b", "B", Url("/status/200"))});
  ASSERT_FALSE(rt->Current()->trusted);
  EXPECT_EQ(ToNextWake(), seconds(60));  // it wakes once a minute
  RunTo(minutes(65));
  EXPECT_THAT(server.Requests(), IsEmpty());
  EXPECT_THAT(Updates(), IsEmpty());
  // Manual checks run all the same.
  auto manual = rt->Monitoring().CheckNow(kBg, {"a"});
  ASSERT_TRUE(manual);
  ASSERT_THAT(*manual, SizeIs(1));
  EXPECT_TRUE((*manual)[0].manual);

  // Trusting checks at once the monitor that is overdue ("a" was just checked by hand).
  ASSERT_TRUE(rt->TrustWorkspace(kBg));
  ASSERT_TRUE(server.WaitForRequests(2));
  auto beats = AwaitBeats(2);
  EXPECT_EQ(beats[1].monitor_id, "b");
  EXPECT_FALSE(beats[1].manual);
  EXPECT_EQ(beats[1].at, start.Add(minutes(65)).wall);
}

TEST_F(AppMonitoring, ALateWakeStartsNothingThenTheMissedChecksFifteenSecondsLaterFourAtATime) {
  std::vector<uptime::MonitorEntry> ms;
  for (int i = 0; i < 6; ++i) {
    const std::string id = "m" + std::to_string(i);
    ms.push_back(Monitor(id, id, Url("/hold/200")));
  }
  OpenWith(true, ms);
  ASSERT_TRUE(clock->AwaitSleeper());
  clock->Advance(seconds(2 + 61));  // the machine slept through the first checks
  EXPECT_EQ(ToNextWake(), seconds(2 + 61 + 15));
  ASSERT_TRUE(server.WaitForRequests(4));
  EXPECT_THAT(server.Requests(), SizeIs(4));
  int checking = 0;
  for (const auto& s : rt->Monitoring().States()) checking += s.checking ? 1 : 0;
  EXPECT_EQ(checking, 6);  // two wait for a worker
  server.Release();
  ASSERT_TRUE(server.WaitForRequests(6));
  auto beats = AwaitBeats(6);
  for (const auto& b : beats) EXPECT_EQ(b.at, start.Add(seconds(78)).wall);
}

TEST_F(AppMonitoring, FailuresGoPendingThenDownWithOneIncidentAndAlertAndRecoveryTellsTheOutage) {
  // The outage is 2 h 5 min long: the passing check comes one interval after the down one.
  const int64_t interval = 2 * 3600 + 5 * 60 - 40;
  auto shop = Monitor("s", "Shop", Url("/status/500"), 2, interval);
  OpenWith(true, {shop});
  for (size_t i = 1; i <= 3; ++i) {
    ToNextWake();
    ASSERT_TRUE(server.WaitForRequests(i));
    AwaitBeats(i);
  }
  auto beats = AwaitBeats(3);
  EXPECT_EQ(beats[0].status, "pending");
  EXPECT_EQ(beats[1].status, "pending");
  EXPECT_EQ(beats[2].status, "down");
  EXPECT_EQ(beats[2].message, "код ответа 500, ожидался 200-299");
  EXPECT_FALSE(beats[0].exchange_id.empty());
  EXPECT_TRUE(beats[1].exchange_id.empty());  // the same failure again
  EXPECT_TRUE(beats[2].exchange_id.empty());
  EXPECT_EQ(Query(Db(), "select count(*) from exchanges where origin='uptime'"), "1\n");
  EXPECT_EQ(Query(Db(), "select id from exchanges where origin='uptime'"),
            beats[0].exchange_id + "\n");
  auto incidents = (*rt->Session())->Checks()->OpenIncidents(kBg);
  ASSERT_TRUE(incidents);
  ASSERT_EQ(incidents->count("s"), 1u);
  EXPECT_EQ(incidents->at("s").started_at, start.Add(seconds(2)).wall);
  EXPECT_EQ(incidents->at("s").exchange_id, beats[0].exchange_id);
  EXPECT_EQ(incidents->at("s").status_code, 500);
  EXPECT_THAT(Alerts(),
              ElementsAre(Alert{"«Shop» не работает", "код ответа 500, ожидался 200-299"}));

  shop.request.url = Url("/status/200");
  Save(shop);
  rt->Monitoring().Reload();
  RunTo(seconds(2) + minutes(125));
  ASSERT_TRUE(server.WaitForRequests(4));
  beats = AwaitBeats(4);
  EXPECT_EQ(beats[3].status, "up");
  EXPECT_THAT(Alerts(), ElementsAre(Alert{"«Shop» не работает", "код ответа 500, ожидался 200-299"},
                                    Alert{"«Shop» снова работает", "Недоступен был 2 ч 5 мин"}));
  EXPECT_EQ(Query(Db(), "select count(*) from monitor_incidents where ended_at is not null"),
            "1\n");

  // By hand the same states follow, without alerts; a failing manual check keeps its exchange.
  shop.request.url = Url("/status/503");
  shop.monitor.retries = 0;
  Save(shop);
  rt->Monitoring().Reload();
  auto down = rt->Monitoring().CheckNow(kBg, {"s"});
  ASSERT_TRUE(down);
  ASSERT_THAT(*down, SizeIs(1));
  EXPECT_EQ((*down)[0].status, "down");
  EXPECT_FALSE((*down)[0].exchange_id.empty());
  shop.request.url = Url("/status/200");
  Save(shop);
  rt->Monitoring().Reload();
  auto up = rt->Monitoring().CheckNow(kBg, {});
  ASSERT_TRUE(up);
  ASSERT_THAT(*up, SizeIs(1));
  EXPECT_EQ((*up)[0].status, "up");
  EXPECT_THAT(Alerts(), SizeIs(2));
  EXPECT_EQ(Query(Db(), "select count(*) from monitor_incidents where ended_at is not null"),
            "2\n");
}

TEST_F(AppMonitoring, EachCheckPublishesItsStartAndItsEnd) {
  OpenWith(true, {Monitor("a", "A", Url("/status/200"))});
  ToNextWake();
  auto beats = AwaitBeats(1);
  auto u = Updates();
  ASSERT_THAT(u, SizeIs(2));
  EXPECT_EQ(u[0].workspace_id, rt->Current()->id.String());
  EXPECT_THAT(u[0].beats, IsEmpty());
  ASSERT_THAT(u[0].states, SizeIs(1));
  EXPECT_EQ(u[0].states[0].status, "unknown");
  EXPECT_TRUE(u[0].states[0].checking);
  ASSERT_THAT(u[1].beats, SizeIs(1));
  EXPECT_GT(u[1].beats[0].id, 0);  // as stored
  ASSERT_THAT(u[1].states, SizeIs(1));
  EXPECT_EQ(u[1].states[0].status, "up");
  EXPECT_FALSE(u[1].states[0].checking);
  EXPECT_EQ(u[1].states[0].checked_at, start.Add(seconds(2)).wall);
  EXPECT_EQ(u[1].states[0].next_at, start.Add(seconds(62)).wall);
}

TEST_F(AppMonitoring, AMonitorDeletedWhileItsRequestIsInFlightLeavesNoBeat) {
  auto held = Monitor("h", "H", Url("/hold/200"));
  OpenWith(true, {held});
  auto check =
      std::async(std::launch::async, [&] { return rt->Monitoring().CheckNow(kBg, {"h"}); });
  ASSERT_TRUE(server.WaitForRequests(1));
  auto session = *rt->Session();
  ASSERT_TRUE(session->Stores().monitors->Delete(kBg, "h"));
  rt->Monitoring().Reload();
  server.Release();
  ASSERT_EQ(check.wait_for(seconds(20)), std::future_status::ready);
  auto beats = check.get();
  ASSERT_TRUE(beats);
  EXPECT_THAT(*beats, IsEmpty());
  EXPECT_THAT(Updates(), SizeIs(1));  // only its start
  EXPECT_EQ(Query(Db(), "select count(*) from monitor_beats"), "0\n");
  EXPECT_THAT(rt->Monitoring().States(), IsEmpty());
}

TEST_F(AppMonitoring, ManualChecksRunFourAtATimeSkipRunningOnesAndACancelledCallKeepsWhatFinished) {
  std::vector<uptime::MonitorEntry> ms = {Monitor("a", "A", Url("/status/200")),
                                          Monitor("b", "B", Url("/status/200"))};
  for (std::string id : {"c", "d", "e", "f"}) ms.push_back(Monitor(id, id, Url("/hold/200")));
  OpenWith(false, ms);
  auto [ctx, cancel] = base::Context::WithCancel(kBg);
  auto all =
      std::async(std::launch::async, [&, ctx = ctx] { return rt->Monitoring().CheckNow(ctx, {}); });
  ASSERT_TRUE(server.WaitForRequests(6));
  AwaitBeats(2);
  EXPECT_THAT(server.Requests(), SizeIs(6));
  // A monitor already being checked is left out; unknown ones are ignored.
  auto again = rt->Monitoring().CheckNow(kBg, {"c", "nope"});
  ASSERT_TRUE(again);
  EXPECT_THAT(*again, IsEmpty());

  cancel();
  ASSERT_EQ(all.wait_for(seconds(20)), std::future_status::ready);
  auto finished = all.get();
  ASSERT_TRUE(finished);
  ASSERT_THAT(*finished, SizeIs(2));
  EXPECT_EQ((*finished)[0].monitor_id < "c" && (*finished)[1].monitor_id < "c", true);
  server.Release();
  AwaitBeats(6);  // the rest are recorded all the same
  EXPECT_EQ(Query(Db(), "select count(*) from monitor_beats where manual=1"), "6\n");
}

TEST_F(AppMonitoring, TheMonitorsOfSixAreCheckedFourAtOnce) {
  std::vector<uptime::MonitorEntry> ms;
  for (int i = 0; i < 6; ++i) {
    const std::string id = "m" + std::to_string(i);
    ms.push_back(Monitor(id, id, Url("/hold/200")));
  }
  OpenWith(false, ms);
  auto all = std::async(std::launch::async, [&] { return rt->Monitoring().CheckNow(kBg, {}); });
  ASSERT_TRUE(server.WaitForRequests(4));
  int started = 0;
  for (const auto& u : Updates()) started += u.beats.empty() ? 1 : 0;
  EXPECT_EQ(started, 4);  // two wait for a worker before they begin
  server.Release();
  ASSERT_EQ(all.wait_for(seconds(20)), std::future_status::ready);
  auto beats = all.get();
  ASSERT_TRUE(beats);
  EXPECT_THAT(*beats, SizeIs(6));
}

TEST_F(AppMonitoring, ClosingCancelsTheChecksInFlightAndRecordsNothing) {
  std::vector<uptime::MonitorEntry> ms;
  for (int i = 0; i < 4; ++i) {
    const std::string id = "m" + std::to_string(i);
    ms.push_back(Monitor(id, id, Url("/hold/500")));
  }
  OpenWith(true, ms);
  for (size_t i = 1; i <= 4; ++i) {
    ToNextWake();
    ASSERT_TRUE(server.WaitForRequests(i));
  }
  ASSERT_TRUE(rt->CloseWorkspace(kBg));
  EXPECT_THAT(Updates(), SizeIs(4));  // their starts only
  EXPECT_THAT(Alerts(), IsEmpty());
  EXPECT_EQ(Query(Db(),
                  "select (select count(*) from monitor_beats), (select count(*) from "
                  "monitor_incidents), (select count(*) from exchanges)"),
            "0|0|0\n");
  EXPECT_THAT(rt->Monitoring().States(), IsEmpty());
  auto none = rt->Monitoring().CheckNow(kBg, {});
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrNoWorkspace));
}

TEST_F(AppMonitoring, ReopeningRestoresAnOpenIncidentAndAnUnreadableFolderKeepsTheSchedule) {
  OpenWith(true, {Monitor("d", "D", Url("/status/500")), Monitor("u", "U", Url("/status/200"))});
  // A check reads the clock when its worker takes it: each starts before the clock moves on.
  ToNextWake();
  ASSERT_TRUE(server.WaitForRequests(1));
  ToNextWake();
  AwaitBeats(2);
  const base::Time down_since = start.Add(seconds(2)).wall;
  ASSERT_TRUE(rt->CloseWorkspace(kBg));
  clock->Advance(minutes(10));
  ASSERT_TRUE(rt->OpenWorkspace(kBg, dir));
  auto states = rt->Monitoring().States();
  ASSERT_THAT(states, SizeIs(2));
  EXPECT_EQ(states[0].status, "down");
  EXPECT_EQ(states[0].since, down_since);
  EXPECT_EQ(states[1].status, "up");
  // Restored monitors are spread like new ones.
  EXPECT_EQ(states[0].next_at, clock->Now().Add(seconds(2)).wall);
  EXPECT_EQ(states[1].next_at, clock->Now().Add(milliseconds(2500)).wall);

  // A monitors folder that cannot be scanned changes nothing.
  std::filesystem::rename(dir + "/monitors", dir + "/monitors-real");
  testing::WriteText(dir + "/monitors", "not a folder");
  rt->Monitoring().Reload();
  EXPECT_THAT(LogWith("прочитать мониторы"), Not(IsEmpty()));
  EXPECT_EQ(rt->Monitoring().States(), states);
}

}  // namespace
}  // namespace vantrell::app
