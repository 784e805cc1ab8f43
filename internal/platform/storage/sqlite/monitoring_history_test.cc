#include "internal/platform/storage/sqlite/monitoring_history.h"

#include <gtest/gtest.h>

#include "internal/platform/storage/sqlite/message_sweep.h"
#include "internal/platform/storage/sqlite/test_util.h"

namespace vantrell::platform::storage::sqlite {
namespace {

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

}  // namespace
}  // namespace vantrell::platform::storage::sqlite
