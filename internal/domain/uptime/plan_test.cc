#include "internal/domain/uptime/plan.h"

#include <gtest/gtest.h>

namespace vantrell::domain::uptime {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const Reading kStart{base::Time::FromUnix(1767261600),
                     std::chrono::steady_clock::time_point(std::chrono::hours(1000))};

MonitorEntry Entry(std::string id, int64_t interval = 60, bool paused = false) {
  MonitorEntry e;
  e.monitor.id = std::move(id);
  e.monitor.name = e.monitor.id;
  e.monitor.interval_seconds = interval;
  e.monitor.retry_interval_seconds = 20;
  e.monitor.paused = paused;
  return e;
}

// The monitors that fall due as the clock walks from `from` in steps of 100 ms up to
// `until`, with the offset at which each fell due.
std::vector<std::pair<std::string, milliseconds>> Walk(Plan& plan, const Reading& from,
                                                       milliseconds until) {
  std::vector<std::pair<std::string, milliseconds>> out;
  for (milliseconds t(0); t <= until; t += milliseconds(100)) {
    for (auto& id : plan.Due(from.Add(t))) out.emplace_back(id, t);
  }
  return out;
}

TEST(PlanTest, NewMonitorsStartTwoSecondsOutHalfASecondApartInIdentifierOrder) {
  Plan plan;
  plan.Reload({Entry("e"), Entry("c"), Entry("a"), Entry("d"), Entry("b")}, kStart);
  EXPECT_EQ(plan.Wait(kStart), seconds(2));
  auto due = Walk(plan, kStart, milliseconds(5000));
  EXPECT_EQ(due, (std::vector<std::pair<std::string, milliseconds>>{{"a", milliseconds(2000)},
                                                                    {"b", milliseconds(2500)},
                                                                    {"c", milliseconds(3000)},
                                                                    {"d", milliseconds(3500)},
                                                                    {"e", milliseconds(4000)}}));
  // Every one is running now: none is due again and the loop sleeps the longest.
  EXPECT_TRUE(plan.Due(kStart.Add(seconds(100))).empty());
  EXPECT_EQ(plan.Wait(kStart.Add(seconds(100))), seconds(60));
  EXPECT_TRUE(plan.States()[0].checking);
}

TEST(PlanTest, ReloadKeepsPlannedTimesUnlessTheIntervalShrankAndDropsDeletedMonitors) {
  Plan plan;
  plan.Reload({Entry("a", 3600), Entry("b", 60)}, kStart);
  plan.Find("a")->next = kStart.Add(seconds(3000));
  plan.Find("b")->next = kStart.Add(seconds(30));
  const Reading later = kStart.Add(seconds(10));
  plan.Reload({Entry("a", 60), Entry("b", 3600), Entry("c")}, later);
  EXPECT_EQ(plan.Find("a")->next.mono, later.Add(seconds(60)).mono);
  EXPECT_EQ(plan.Find("b")->next.mono, kStart.Add(seconds(30)).mono);
  EXPECT_EQ(plan.Find("c")->next.mono, later.Add(seconds(2)).mono);
  // A monitor whose file went away is neither checked nor shown, and waits for it.
  plan.Reload({Entry("c")}, later);
  ASSERT_NE(plan.Find("a"), nullptr);
  EXPECT_FALSE(plan.Find("a")->FromFile());
  EXPECT_EQ(plan.States().size(), 1u);
  EXPECT_EQ(plan.Due(later.Add(seconds(4000))), (std::vector<MonitorID>{"c"}));
}

TEST(PlanTest, AMonitorWhoseFileLeavesForAWhileGoesOnWhereItWas) {
  Plan plan;
  plan.Reload({Entry("a")}, kStart);
  Tracker down{"down", kStart.wall, 3, "код ответа 500"};
  plan.Find("a")->tracker = down;
  plan.Find("a")->next = kStart.Add(seconds(50));
  // Broken for two seconds (or out of the folder during a checkout), then back.
  plan.Reload({}, kStart.Add(seconds(1)));
  EXPECT_TRUE(plan.States().empty());
  EXPECT_TRUE(plan.TakeGone(kStart.Add(seconds(3)), seconds(60)).empty());
  plan.Reload({Entry("a")}, kStart.Add(seconds(3)));
  ASSERT_TRUE(plan.Find("a")->FromFile());
  EXPECT_EQ(plan.Find("a")->tracker, down);
  EXPECT_EQ(plan.State("a").status, "down");
  // Back for good: the grace starts again at the next departure.
  plan.Reload({}, kStart.Add(seconds(100)));
  EXPECT_TRUE(plan.TakeGone(kStart.Add(seconds(159)), seconds(60)).empty());

  // Gone past the grace: taken out with its last tracker, so its incident can be closed;
  // one being checked waits for its check to end.
  plan.Find("a")->running = true;
  EXPECT_TRUE(plan.TakeGone(kStart.Add(seconds(200)), seconds(60)).empty());
  plan.Release("a");
  auto gone = plan.TakeGone(kStart.Add(seconds(200)), seconds(60));
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].first, "a");
  EXPECT_EQ(gone[0].second, down);
  EXPECT_EQ(plan.Find("a"), nullptr);
  // Coming back after that it starts afresh.
  plan.Reload({Entry("a")}, kStart.Add(seconds(300)));
  EXPECT_TRUE(plan.Find("a")->tracker.status.empty());
}

TEST(PlanTest, ALateWakePostponesOverdueChecksByFifteenSeconds) {
  Plan plan;
  plan.Reload({Entry("a"), Entry("b")}, kStart);
  const Reading late = kStart.Add(seconds(61));
  plan.Postpone(late.Add(seconds(15)));
  EXPECT_TRUE(plan.Due(late).empty());
  EXPECT_EQ(plan.Wait(late), seconds(15));
  EXPECT_EQ(plan.Due(late.Add(seconds(15))), (std::vector<MonitorID>{"a", "b"}));
}

TEST(PlanTest, ComparesTheMonotonicReadingNotTheWallClock) {
  Plan plan;
  plan.Reload({Entry("a")}, kStart);
  // The wall clock stepped back an hour, the monotonic clock went on by 2 s.
  Reading stepped{kStart.wall.Add(-std::chrono::hours(1)), kStart.mono + seconds(2)};
  EXPECT_EQ(plan.Due(stepped), (std::vector<MonitorID>{"a"}));
}

TEST(PlanTest, PausedMonitorsAreNeverDueButAcceptedForManualChecks) {
  Plan plan;
  plan.Reload({Entry("a", 60, true), Entry("b")}, kStart);
  EXPECT_EQ(plan.Due(kStart.Add(seconds(10))), (std::vector<MonitorID>{"b"}));
  MonitorState paused = plan.State("a");
  EXPECT_EQ(paused.status, "paused");
  EXPECT_TRUE(paused.next_at.IsZero());
  EXPECT_EQ(plan.Accept({}), (std::vector<MonitorID>{"a"}));  // b is running already
  EXPECT_TRUE(plan.Accept({"a", "zz"}).empty());
  plan.Release("a");
  EXPECT_EQ(plan.Accept({"zz", "a"}), (std::vector<MonitorID>{"a"}));
  EXPECT_EQ(plan.State("nope").status, "unknown");
  EXPECT_EQ(plan.State("b").status, "unknown");
}

TEST(PlanTest, RestoreSeedsTrackersAndAnOpenIncidentMeansDownSinceItsStart) {
  Plan plan;
  Beat a;
  a.monitor_id = "a";
  a.at = kStart.wall;
  a.status = "up";
  Beat b = a;
  b.monitor_id = "b";
  b.status = "pending";
  b.message = "код ответа 500, ожидался 200-299";
  Incident open;
  open.monitor_id = "b";
  open.started_at = kStart.wall.Add(-std::chrono::hours(2));
  open.message = "код ответа 500, ожидался 200-299";
  Incident orphan = open;
  orphan.monitor_id = "c";
  plan.Restore({{"a", a}, {"b", b}}, {{"b", open}, {"c", orphan}});
  EXPECT_TRUE(plan.States().empty());  // nothing has a file yet
  EXPECT_EQ(plan.Find("c"), nullptr);
  plan.Reload({Entry("b"), Entry("c")}, kStart);
  ASSERT_NE(plan.Find("a"), nullptr);  // history without a file yet: kept, not checked
  EXPECT_FALSE(plan.Find("a")->FromFile());
  EXPECT_EQ(plan.Find("b")->tracker, (Tracker{"down", open.started_at, 1, open.message}));
  EXPECT_EQ(plan.Find("b")->next.mono, kStart.Add(seconds(2)).mono);
  EXPECT_EQ(plan.Find("c")->next.mono, kStart.Add(milliseconds(2500)).mono);
  EXPECT_EQ(plan.State("b").status, "down");
}

TEST(PlanTest, DowntimeWording) {
  for (auto [d, want] : std::vector<std::pair<std::chrono::nanoseconds, std::string>>{
           {seconds(-5), "меньше минуты"},
           {seconds(59), "меньше минуты"},
           {seconds(90), "1 мин"},
           {seconds(3599), "59 мин"},
           {seconds(3600), "1 ч 0 мин"},
           {seconds(2 * 3600 + 5 * 60 + 59), "2 ч 5 мин"},
           {std::chrono::hours(30), "30 ч 0 мин"},
       }) {
    EXPECT_EQ(DescribeDowntime(d), want) << d.count();
  }
}

}  // namespace
}  // namespace vantrell::domain::uptime

namespace vantrell::domain::uptime {

TEST(ReadingTest, AddSaturatesAtTheClocksEnds) {
  using tp = std::chrono::steady_clock::time_point;
  const Reading mid{base::Time::FromUnix(1735689600), tp(std::chrono::hours(1000))};
  EXPECT_EQ(mid.Add(std::chrono::seconds(5)).mono, mid.mono + std::chrono::seconds(5));
  EXPECT_EQ(mid.Add(std::chrono::seconds(-5)).mono, mid.mono - std::chrono::seconds(5));
  EXPECT_EQ(mid.Add(std::chrono::nanoseconds::max()).mono, tp::max());
  EXPECT_EQ(mid.Add(std::chrono::nanoseconds::min()).mono.time_since_epoch(),
            tp::min().time_since_epoch() + std::chrono::hours(1000));
}

}  // namespace vantrell::domain::uptime
