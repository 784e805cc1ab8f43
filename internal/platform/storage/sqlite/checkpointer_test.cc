#include "internal/platform/storage/sqlite/checkpointer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "internal/platform/storage/sqlite/sqlite.h"
#include "internal/platform/storage/sqlite/test_util.h"

namespace vantrell::platform::storage::sqlite {
namespace {

using testing::RawDb;
using testing::TempDir;

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

TEST(Checkpointer, CopiesTheLogIntoTheDatabaseOnItsOwnThread) {
  TempDir dir;
  const std::string path = dir.path() + "/w.db";
  RawDb writer(path);
  ASSERT_EQ(writer.Exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; "
                        "CREATE TABLE t (b BLOB); WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL "
                        "SELECT i + 1 FROM k WHERE i < 2000) INSERT INTO t SELECT "
                        "randomblob(4000) FROM k;"),
            "");
  // Everything is still in the log.
  ASSERT_LT(FileSize(path), 1 << 20);

  WriterLock writers;
  Checkpointer checkpointer(path, writers);
  EXPECT_EQ(checkpointer.Runs(), 0);  // no thread before the first nudge
  checkpointer.Nudge();
  ASSERT_TRUE(checkpointer.WaitForRuns(1, std::chrono::seconds(10)));
  EXPECT_GT(FileSize(path), 2000 * 4000);
  EXPECT_EQ(writer.Query("SELECT count(*) FROM t"), "2000");

  checkpointer.Stop();
  checkpointer.Nudge();  // ignored once stopped
  EXPECT_EQ(checkpointer.Runs(), 1);
}

// The workspace database's own log: under a long run of commits it is emptied whenever it
// passes its bound, and once the writers are quiet it is emptied altogether.
TEST(Checkpointer, KeepsTheLogOfTheDatabaseShort) {
  TempDir dir;
  const std::string path = dir.path() + "/w.db";
  auto db = Database::Open(base::Context::Background(), DefaultOptions(path));
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  const std::string blob(3000, 'x');
  int64_t largest = 0;
  // Three times the log's bound goes through it, 150 KB a commit.
  const int64_t bound = int64_t{kRestartFrames} * 4096;
  const int commits = static_cast<int>(3 * bound / (50 * 3000)) + 1;
  for (int i = 0; i < commits; ++i) {
    auto st = (*db)->WithTransaction(base::Context::Background(), [&](Conn& c) -> base::Status {
      VT_ASSIGN_OR_RETURN(Stmt s, c.Prepare("INSERT INTO exchange_messages (exchange_id, "
                                            "sequence, direction, kind, body) VALUES (?, ?, "
                                            "'in', 'text', ?)"));
      for (int k = 0; k < 50; ++k) {
        s.Bind(1, "e").Bind(2, int64_t{i} * 50 + k).BindBlob(3, blob);
        VT_RETURN_IF_ERROR(s.Exec());
        s.Reset();
      }
      return base::Ok();
    });
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    const int64_t now = FileSize(path + "-wal");
    largest = std::max(largest, now);
    // A writer much faster than the copies (a busy machine) would pass the bound by what it
    // writes meanwhile: past the bound, each commit waits for the next checkpoint.
    if (now > kJournalSizeLimit) {
      ASSERT_TRUE((*db)->WaitForCheckpoint(std::chrono::seconds(60)));
    }
  }
  // It was started over whenever it passed its bound (and its file cut back to the limit),
  // never holding much more.
  EXPECT_LT(largest, kJournalSizeLimit + kJournalSizeLimit / 4);
  // Quiet now: the log is copied and its file cut to nothing, without any further commit.
  bool emptied = false;
  for (int i = 0; i < 100 && !emptied; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    emptied = FileSize(path + "-wal") == 0;
  }
  EXPECT_TRUE(emptied) << FileSize(path + "-wal");
  RawDb raw(path);
  EXPECT_EQ(raw.Query("SELECT count(*) FROM exchange_messages"), std::to_string(commits * 50));
}

}  // namespace
}  // namespace vantrell::platform::storage::sqlite
