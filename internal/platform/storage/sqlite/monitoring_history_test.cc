#include "internal/platform/storage/sqlite/monitoring_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/platform/storage/sqlite/message_sweep.h"
#include "internal/platform/storage/sqlite/test_util.h"

namespace vantrell::platform::storage::sqlite {
namespace {
namespace uptime = domain::uptime;

using testing::RawDb;
using testing::TempDir;

// The numbers 1 to `count` as the table "n" ("value") of the statement that follows.
std::string Series(int count) {
  return "WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM n WHERE value < " +
         std::to_string(count) + ") ";
}

class SqliteMonitoringHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() + "/workspace.db";
    auto db = Database::Open(base::Context::Background(), DefaultOptions(path_));
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::shared_ptr<Database>(std::move(*db));
  }
  TempDir dir_;
  std::string path_;
  std::shared_ptr<Database> db_;
};

TEST_F(SqliteMonitoringHistoryTest, PruneKeepsRecentRowsAndOpenIncidents) {
  // Cut-offs: beats before 10:30:00.000 UTC of a day, history before 10:30 of the same day,
  // whose hour begins at 10:00.
  const base::Time t1 = base::Time::FromUnix(1767263400);  // 2026-01-01T10:30:00Z
  const int64_t ms = t1.UnixMilli();
  const int64_t hour = ms - 30 * 60 * 1000;
  RawDb raw(path_);
  ASSERT_EQ(raw.Exec("INSERT INTO monitor_beats (monitor_id, checked_at, status) VALUES "
                     "('m', " +
                     std::to_string(ms - 1) + ", 'up'), ('m', " + std::to_string(ms) + ", 'up')"),
            "");
  ASSERT_EQ(raw.Exec("INSERT INTO monitor_hours (monitor_id, hour) VALUES ('m', " +
                     std::to_string(hour - 3600000) + "), ('m', " + std::to_string(hour) + ")"),
            "");
  ASSERT_EQ(raw.Exec("INSERT INTO monitor_incidents (id, monitor_id, started_at, ended_at) VALUES "
                     "('closed-old', 'm', 1, " +
                     std::to_string(ms - 1) +
                     "), "
                     "('closed-now', 'm', 1, " +
                     std::to_string(ms) +
                     "), "
                     "('open', 'm', 1, 0)"),
            "");

  MonitoringRepository repo(db_);
  ASSERT_TRUE(repo.Prune(base::Context::Background(), t1, t1));
  EXPECT_EQ(raw.Query("SELECT checked_at FROM monitor_beats"), std::to_string(ms));
  EXPECT_EQ(raw.Query("SELECT hour FROM monitor_hours"), std::to_string(hour));
  EXPECT_EQ(raw.Query("SELECT id FROM monitor_incidents ORDER BY id"), "closed-now\nopen");
}

TEST_F(SqliteMonitoringHistoryTest, PruneDropsTheOldHoursOfEveryMonitor) {
  // Hour 6000 since the epoch is the cut-off; "b" has more old hours than a chunk, "c" none.
  constexpr int64_t kHour = 3600000;
  const int64_t cut = 6000 * kHour;
  const int old_b = static_cast<int>(kHistoryPruneChunk) + 9;
  RawDb raw(path_);
  ASSERT_EQ(raw.Exec(Series(old_b) +
                     "INSERT INTO monitor_hours (monitor_id, hour) SELECT 'b', (value - 1) * " +
                     std::to_string(kHour) + " FROM n"),
            "");
  std::string rows;
  for (const auto& [id, hour] : std::vector<std::pair<std::string, int64_t>>{
           {"a", 5998}, {"a", 5999}, {"a", 6000}, {"b", 6000}, {"c", 6000}, {"c", 6001}})
    rows += (rows.empty() ? "" : ", ") + ("('" + id + "', " + std::to_string(hour * kHour) + ")");
  ASSERT_EQ(raw.Exec("INSERT INTO monitor_hours (monitor_id, hour) VALUES " + rows), "");

  MonitoringRepository repo(db_);
  ASSERT_TRUE(repo.Prune(base::Context::Background(), base::Time::FromUnixMilli(0),
                         base::Time::FromUnixMilli(cut + kHour / 2)));
  EXPECT_EQ(raw.Query("SELECT monitor_id, hour / 3600000 FROM monitor_hours ORDER BY 1, 2"),
            "a|6000\nb|6000\nc|6000\nc|6001");
}

TEST_F(SqliteMonitoringHistoryTest, StorageBytesCountsOnlyTheMonitoringTables) {
  MonitoringRepository repo(db_);
  auto empty = repo.StorageBytes(base::Context::Background());
  ASSERT_TRUE(empty) << empty.error().Text();
  RawDb raw(path_);
  // Traffic-side rows leave the figure alone.
  ASSERT_EQ(raw.Exec(Series(200) + "INSERT INTO exchange_messages (exchange_id, sequence, "
                                   "direction, kind, body) SELECT 'x' || value, 1, 'in', 'text', "
                                   "randomblob(2000) FROM n"),
            "");
  auto after_messages = repo.StorageBytes(base::Context::Background());
  ASSERT_TRUE(after_messages);
  EXPECT_EQ(*after_messages, *empty);
  ASSERT_EQ(raw.Exec(Series(500) + "INSERT INTO monitor_beats (monitor_id, checked_at, status, "
                                   "message) SELECT 'm', value, 'up', hex(randomblob(500)) FROM n"),
            "");
  auto grown = repo.StorageBytes(base::Context::Background());
  ASSERT_TRUE(grown);
  EXPECT_GT(*grown, *empty + 500 * 1000);

  ASSERT_TRUE(db_->Close());
  EXPECT_FALSE(repo.StorageBytes(base::Context::Background()));
}

TEST_F(SqliteMonitoringHistoryTest, OrphanMessagesGoExceptThoseOfPendingExchanges) {
  RawDb raw(path_);
  ASSERT_EQ(
      raw.Exec("INSERT INTO exchange_messages (exchange_id, sequence, direction, kind) VALUES "
               "('stored', 1, 'in', 'text'), ('gone', 1, 'in', 'text'), "
               "('gone', 2, 'in', 'text'), ('queued', 1, 'out', 'text')"),
      "");
  ASSERT_EQ(raw.Exec("INSERT INTO exchanges (id, sequence, origin, scheme, state, method, host, "
                     "path, status_class, started_at) VALUES ('stored', 1, 'proxy', 'http', "
                     "'completed', 'GET', 'h', '/', 'success', '2026-01-01T00:00:00Z')"),
            "");
  auto deleted = DeleteOrphanMessages(base::Context::Background(), *db_, [] {
    return std::vector<std::string>{"queued", "it's"};
  });
  ASSERT_TRUE(deleted) << deleted.error().Text();
  EXPECT_EQ(*deleted, 2);
  EXPECT_EQ(raw.Query("SELECT exchange_id FROM exchange_messages ORDER BY exchange_id"),
            "queued\nstored");
}

uptime::Beat MakeBeat(std::string monitor, std::string_view at, std::string status,
                      double total_ms = 10) {
  uptime::Beat b;
  b.monitor_id = std::move(monitor);
  b.at = *base::ParseRfc3339(at);
  b.status = std::move(status);
  b.status_code = 200;
  b.timing.total = std::chrono::microseconds(static_cast<int64_t>(total_ms * 1000));
  return b;
}

TEST_F(SqliteMonitoringHistoryTest, SavedBeatsFillTheHourlyRowsExceptPending) {
  MonitoringRepository repo(db_);
  const auto ctx = base::Context::Background();
  auto first = repo.SaveBeat(ctx, MakeBeat("m", "2026-01-01T10:59:59.999Z", "down", 30));
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_GT(first->id, 0);
  ASSERT_TRUE(repo.SaveBeat(ctx, MakeBeat("m", "2026-01-01T10:59:00Z", "up", 50)));
  ASSERT_TRUE(repo.SaveBeat(ctx, MakeBeat("m", "2026-01-01T10:30:00Z", "pending", 70)));
  auto last = repo.SaveBeat(ctx, MakeBeat("m", "2026-01-01T11:00:00.000Z", "degraded", 20));
  ASSERT_TRUE(last);
  EXPECT_GT(last->id, first->id);
  RawDb raw(path_);
  EXPECT_EQ(raw.Query("SELECT hour, checks, up, degraded, down, total_ms_sum, total_ms_max FROM "
                      "monitor_hours ORDER BY hour"),
            "1767261600000|2|1|0|1|80.0|50.0\n1767265200000|1|0|1|0|20.0|20.0");
  EXPECT_EQ(raw.Query("SELECT count(*) FROM monitor_beats"), "4");

  auto summary = repo.Summary(ctx, "m", *base::ParseRfc3339("2026-01-01T10:45:00Z"));
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, (uptime::Summary{3, 1, 1, 1}));
  auto later = repo.Summary(ctx, "m", *base::ParseRfc3339("2026-01-01T11:00:00Z"));
  EXPECT_EQ(*later, (uptime::Summary{1, 0, 1, 0}));
  EXPECT_EQ(*repo.Summary(ctx, "none", base::Time()), uptime::Summary{});
  auto all = repo.Summaries(ctx, *base::ParseRfc3339("2026-01-01T11:30:00Z"));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 1u);
  EXPECT_EQ(all->at("m"), (uptime::Summary{1, 0, 1, 0}));
  EXPECT_TRUE(repo.Summaries(ctx, *base::ParseRfc3339("2026-01-01T12:00:00Z"))->empty());
}

TEST_F(SqliteMonitoringHistoryTest, RecentPagesAndRecentAllKeepsTheNewestPerMonitor) {
  MonitoringRepository repo(db_);
  const auto ctx = base::Context::Background();
  std::vector<int64_t> ids;
  for (int i = 0; i < 5; ++i) {
    auto b =
        repo.SaveBeat(ctx, MakeBeat("a", "2026-01-01T10:00:0" + std::to_string(i) + "Z", "up"));
    ids.push_back(b->id);
    ASSERT_TRUE(
        repo.SaveBeat(ctx, MakeBeat("b", "2026-01-01T09:00:0" + std::to_string(i) + "Z", "down")));
  }
  auto page = repo.Recent(ctx, "a", 0, 2);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 2u);
  EXPECT_EQ((*page)[0].id, ids[4]);
  auto next = repo.Recent(ctx, "a", page->back().id, 2);
  EXPECT_EQ((*next)[0].id, ids[2]);
  EXPECT_EQ((*next)[1].id, ids[1]);

  auto recent = repo.RecentAll(ctx, 3);
  ASSERT_TRUE(recent) << recent.error().Text();
  ASSERT_EQ(recent->size(), 2u);
  EXPECT_EQ(recent->at("a").size(), 3u);
  EXPECT_EQ(recent->at("a")[0].id, ids[4]);
  EXPECT_EQ(recent->at("b")[0].at, *base::ParseRfc3339("2026-01-01T09:00:04Z"));
  auto latest = repo.Latest(ctx);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->at("a").id, ids[4]);
  EXPECT_EQ(latest->at("b").status, "down");
  EXPECT_EQ(latest->at("a").timing.total, std::chrono::milliseconds(10));
}

TEST_F(SqliteMonitoringHistoryTest, SeriesBucketsAlignToTheEpochAndSkipPending) {
  MonitoringRepository repo(db_);
  const auto ctx = base::Context::Background();
  auto put = [&](std::string_view at, std::string status, double ttfb, double total) {
    auto b = MakeBeat("m", at, std::move(status), total);
    b.timing.dns = std::chrono::milliseconds(2);
    b.timing.connect = std::chrono::milliseconds(3);
    b.timing.time_to_first_byte = std::chrono::microseconds(static_cast<int64_t>(ttfb * 1000));
    ASSERT_TRUE(repo.SaveBeat(ctx, b));
  };
  put("2026-01-01T10:14:59Z", "up", 10, 20);
  put("2026-01-01T10:15:00Z", "down", 1, 40);
  put("2026-01-01T10:16:00Z", "pending", 1, 90);
  put("2026-01-01T03:59:00Z", "up", 10, 20);
  auto quarter =
      repo.Series(ctx, "m", *base::ParseRfc3339("2026-01-01T10:00:00Z"), std::chrono::minutes(15));
  ASSERT_TRUE(quarter) << quarter.error().Text();
  ASSERT_EQ(quarter->size(), 2u);
  EXPECT_EQ((*quarter)[0].at, *base::ParseRfc3339("2026-01-01T10:00:00Z"));
  EXPECT_DOUBLE_EQ((*quarter)[0].waiting, 5);
  EXPECT_DOUBLE_EQ((*quarter)[0].transfer, 10);
  EXPECT_EQ((*quarter)[1].checks, 1);
  EXPECT_EQ((*quarter)[1].down, 1);
  EXPECT_DOUBLE_EQ((*quarter)[1].waiting, 0);  // the phases add up to more than the wait

  auto four = repo.Series(ctx, "m", base::Time::FromUnix(0), std::chrono::hours(4));
  ASSERT_EQ(four->size(), 2u);
  EXPECT_EQ((*four)[0].at, *base::ParseRfc3339("2026-01-01T00:00:00Z"));
  EXPECT_EQ((*four)[1].at, *base::ParseRfc3339("2026-01-01T08:00:00Z"));
  EXPECT_EQ((*four)[1].checks, 2);
  auto durations = repo.Durations(ctx, "m", base::Time::FromUnix(0));
  std::sort(durations->begin(), durations->end());
  EXPECT_EQ(*durations, (std::vector<double>{20, 20}));
}

TEST_F(SqliteMonitoringHistoryTest, IncidentsOpenCloseForgetAndDamagedValues) {
  MonitoringRepository repo(db_);
  const auto ctx = base::Context::Background();
  uptime::Incident i;
  i.id = "i1";
  i.monitor_id = "m";
  i.started_at = *base::ParseRfc3339("2026-01-01T10:00:00Z");
  i.ended_at = i.started_at;  // stored open whatever it says
  i.message = "код ответа 500, ожидался 200-299";
  i.status_code = 500;
  i.exchange_id = "x1";
  ASSERT_TRUE(repo.OpenIncident(ctx, i));
  i.id = "i2";
  i.started_at = i.started_at.Add(std::chrono::hours(1));
  ASSERT_TRUE(repo.OpenIncident(ctx, i));
  auto open = repo.OpenIncidents(ctx);
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->at("m").Open());
  ASSERT_TRUE(repo.CloseIncident(ctx, "m", *base::ParseRfc3339("2026-01-01T12:00:00Z")));
  EXPECT_TRUE(repo.OpenIncidents(ctx)->empty());
  auto list = repo.Incidents(ctx, "m", 10);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "i2");
  EXPECT_EQ((*list)[0].ended_at, *base::ParseRfc3339("2026-01-01T12:00:00Z"));
  EXPECT_EQ((*list)[1].exchange_id, "x1");

  RawDb raw(path_);
  ASSERT_EQ(raw.Exec("INSERT INTO monitor_beats (monitor_id, checked_at, status, total_ms, dns_ms) "
                     "VALUES ('m', 9223372036854775807, 'up', 1e300, -1e999)"),
            "");
  auto damaged = repo.Recent(ctx, "m", 0, 1);
  ASSERT_TRUE(damaged) << damaged.error().Text();
  EXPECT_EQ((*damaged)[0].at, *base::ParseRfc3339("9999-12-31T23:59:59.999Z"));
  EXPECT_EQ((*damaged)[0].timing.total.count(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ((*damaged)[0].timing.dns.count(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(StoredDuration(std::nan("")).count(), 0);

  ASSERT_TRUE(repo.SaveBeat(ctx, MakeBeat("m", "2026-01-01T10:00:00Z", "up")));
  ASSERT_TRUE(repo.SaveBeat(ctx, MakeBeat("other", "2026-01-01T10:00:00Z", "up")));
  ASSERT_TRUE(repo.Forget(ctx, "m"));
  EXPECT_EQ(raw.Query("SELECT DISTINCT monitor_id FROM monitor_beats UNION ALL SELECT "
                      "DISTINCT monitor_id FROM monitor_hours UNION ALL SELECT count(*) FROM "
                      "monitor_incidents"),
            "other\nother\n0");
}

TEST_F(SqliteMonitoringHistoryTest, PruneDeletesInChunksThatLetOtherWritersIn) {
  RawDb raw(path_);
  const int total = 2 * static_cast<int>(kHistoryPruneChunk) + 17;
  ASSERT_EQ(raw.Exec(Series(total) +
                     "INSERT INTO monitor_beats (monitor_id, checked_at, status) SELECT 'm', "
                     "value, 'up' FROM n"),
            "");
  MonitoringRepository repo(db_);
  ASSERT_TRUE(repo.Prune(base::Context::Background(), base::Time::FromUnixMilli(total),
                         base::Time::FromUnixMilli(0)));
  EXPECT_EQ(raw.Query("SELECT count(*) FROM monitor_beats"), "1");

  // A closed database makes the first chunk fail with the step's own text.
  ASSERT_TRUE(db_->Close());
  auto st = repo.Prune(base::Context::Background(), base::Time::FromUnixMilli(total + 1),
                       base::Time::FromUnixMilli(0));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("удалить старые проверки: ")) << st.error().Text();
}

}  // namespace
}  // namespace vantrell::platform::storage::sqlite
