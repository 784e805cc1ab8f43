#include "internal/platform/storage/sqlite/checkpointer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace vantrell::platform::storage::sqlite
