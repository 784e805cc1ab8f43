#include "internal/app/retention.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "internal/app/runtime_fixture.h"
#include "internal/app/traffic_store.h"

namespace vantrell::app {
namespace {

namespace traffic = domain::traffic;
using ::testing::ElementsAre;
using testing::Eventually;
using testing::Exists;
using testing::InlineResponseBody;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::NewExchange;
using testing::TempDir;

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// A store of `exchanges` exchanges of `per` bytes each plus `fixed` bytes nothing frees.
class FakeTarget final : public RetentionTarget {
 public:
  int64_t exchanges = 0, per = 0, fixed = 0, history = 0;
  std::vector<int64_t> pruned_oldest;
  std::vector<std::string> removed;
  std::optional<traffic::PruneResult> age_result;

  traffic::PruneResult PruneBefore(const base::Context&, const base::Time&) override {
    return age_result ? *age_result : traffic::PruneResult{};
  }
  traffic::PruneResult PruneOldest(const base::Context&, int64_t n) override {
    pruned_oldest.push_back(n);
    const int64_t k = std::min(n, exchanges);
    exchanges -= k;
    deleted_ += k;
    return {traffic::Pruned{.through = deleted_, .count = k, .refs = {}}, base::Ok()};
  }
  base::Result<TrafficStorage> Storage(const base::Context&) override {
    return TrafficStorage{
        .database_bytes = fixed + exchanges * per, .bodies_bytes = 0, .exchanges = exchanges};
  }
  base::Result<int64_t> FixedBytes(const base::Context&) override { return history; }
  void RemoveBodies(const std::vector<std::string>& refs) override {
    removed.insert(removed.end(), refs.begin(), refs.end());
  }

 private:
  int64_t deleted_ = 0;
};

RetentionPolicy Megabytes(int64_t mb) { return PolicyOf(config::Traffic{0, mb}); }

TEST(AppRetention, PolicyFromSettings) {
  EXPECT_EQ(PolicyOf(config::Traffic{14, 2048}),
            (RetentionPolicy{std::chrono::hours(24 * 14), int64_t{2048} << 20}));
  EXPECT_EQ(PolicyOf(config::Traffic{0, 0}), RetentionPolicy{});
}

TEST(AppRetention, SpaceLimitPrunesTheOldestDownToNinetyPercent) {
  TempDir dir;
  LogCapture log(dir.path());
  const auto now = base::Time::Now();
  // 2 MiB in 100 exchanges against 1 MiB: the goal is 943718 bytes, one exchange counts as
  // 20971, so the first pass takes (2097152 - 943718) / 20971 + 1 = 56.
  FakeTarget t;
  t.exchanges = 100;
  t.per = 20971;
  t.fixed = 2097152 - 100 * 20971;
  auto r = EnforcePolicy(base::Context::Background(), t, Megabytes(1), now, *log.logger());
  EXPECT_TRUE(r.status);
  EXPECT_THAT(t.pruned_oldest, ElementsAre(56));
  EXPECT_EQ(r.pruned.count, 56);
  EXPECT_EQ(r.pruned.through, 56);
  EXPECT_TRUE(r.pruned.refs.empty());

  // Exactly at the limit nothing goes; one byte over goes down to 90 %.
  FakeTarget at;
  at.exchanges = 1024;
  at.per = 1024;
  EnforcePolicy(base::Context::Background(), at, Megabytes(1), now, *log.logger());
  EXPECT_THAT(at.pruned_oldest, IsEmpty());
  FakeTarget over = at;
  over.fixed = 1;
  EnforcePolicy(base::Context::Background(), over, Megabytes(1), now, *log.logger());
  EXPECT_FALSE(over.pruned_oldest.empty());
  EXPECT_LE(over.fixed + over.exchanges * over.per, 943718);
  EXPECT_GT(over.fixed + (over.exchanges + 1) * over.per, 943718);  // not one more than needed

  // Nothing left, or nothing deleted, ends the passes; no limit, no pruning.
  FakeTarget few;
  few.exchanges = 2;
  few.per = 1;
  few.fixed = 5000000;
  EnforcePolicy(base::Context::Background(), few, Megabytes(1), now, *log.logger());
  EXPECT_THAT(few.pruned_oldest, ElementsAre(2));
  FakeTarget unlimited = over;
  unlimited.pruned_oldest.clear();
  EnforcePolicy(base::Context::Background(), unlimited, Megabytes(0), now, *log.logger());
  EXPECT_THAT(unlimited.pruned_oldest, IsEmpty());
}

TEST(AppRetention, SpaceTheHistoryHoldsDoesNotWipeTheTraffic) {
  TempDir dir;
  LogCapture log(dir.path());
  FakeTarget t;
  t.exchanges = 100;
  t.per = 100;
  t.fixed = 2100000;
  t.history = 1900000;  // more than 90 % of 2 MiB
  auto r =
      EnforcePolicy(base::Context::Background(), t, Megabytes(2), base::Time::Now(), *log.logger());
  EXPECT_TRUE(r.status);
  EXPECT_THAT(t.pruned_oldest, IsEmpty());
  EXPECT_EQ(t.exchanges, 100);
  auto warned = log.With(
      "история мониторинга занимает больше места, чем разрешено для трафика; трафик удаляется "
      "только по сроку хранения");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].Attr("limit"), "2097152");
}

TEST(AppRetention, PartlyFailedPruneStillDeletesWhatItCommitted) {
  TempDir dir;
  LogCapture log(dir.path());
  FakeTarget t;
  t.age_result = traffic::PruneResult{
      traffic::Pruned{.through = 7, .count = 5, .refs = {"a.request", "b.response"}},
      base::Fail("database is locked")};
  RetentionPolicy p;
  p.max_age = std::chrono::hours(24);
  auto r = EnforcePolicy(base::Context::Background(), t, p, base::Time::Now(), *log.logger());
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.pruned.count, 5);
  EXPECT_EQ(r.pruned.through, 7);
  EXPECT_THAT(t.removed, ElementsAre("a.request", "b.response"));
}

// The auto-vacuum setting of a database file (0 none, 2 incremental), read by SQLite itself.
int AutoVacuum(const std::string& path) {
  sqlite3* db = nullptr;
  int mode = -1;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(
        db, "PRAGMA auto_vacuum",
        [](void* out, int, char** v, char**) {
          *static_cast<int*>(out) = std::atoi(v[0]);
          return 0;
        },
        &mode, nullptr);
  }
  sqlite3_close(db);
  return mode;
}

// Runs `sql` on the database file through a connection of its own.
void Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
  sqlite3_free(err);
  sqlite3_close(db);
}

// A real workspace database: what a run leaves is what the limit asks for, measured the way
// the page shows it, and the file on the disk shrinks with it; also a file made without
// auto-vacuum, as earlier versions made them, which the run rewrites once.
TEST(AppRetention, SpaceLimitOnARealStoreStopsAtTheTarget) {
  for (const bool made_without_vacuum : {false, true}) {
    SCOPED_TRACE(made_without_vacuum ? "made without auto-vacuum" : "made by this version");
    TempDir dir;
    const std::string path = dir.path() + "/workspace.db";
    auto store = TrafficStore::Open(base::Context::Background(), path, dir.path() + "/bodies", {});
    ASSERT_TRUE(store.has_value()) << store.error().Text();
    // 3,000 exchanges of about a kilobyte each, their words all different, so that the
    // search index takes its share of the file.
    uint64_t seed = 42;
    auto word = [&] {
      std::string w;
      for (int k = 0; k < 7; ++k) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        w.push_back(static_cast<char>('a' + (seed >> 59) % 26));
      }
      return w;
    };
    for (int b = 0; b < 30; ++b) {
      std::vector<traffic::Exchange> batch;
      for (int i = 0; i < 100; ++i) {
        traffic::Exchange e = NewExchange("/items/" + std::to_string(b * 100 + i));
        std::string body = "{\"text\": \"";
        while (body.size() < 900) body += word() + " ";
        body += "\"}";
        InlineResponseBody(e, "application/json", body);
        e.response->body.media_type.kind = "json";
        batch.push_back(std::move(e));
      }
      ASSERT_TRUE((*store)->Exchanges()->SaveBatch(base::Context::Background(), batch));
    }
    ASSERT_TRUE((*store)->Database().IndexPending(base::Context::Background()));
    if (made_without_vacuum) {
      ASSERT_TRUE((*store)->Close());
      Exec(path, "PRAGMA auto_vacuum = NONE; VACUUM");
      ASSERT_EQ(AutoVacuum(path), 0);
      store = TrafficStore::Open(base::Context::Background(), path, dir.path() + "/bodies", {});
      ASSERT_TRUE(store.has_value()) << store.error().Text();
    }
    auto before = (*store)->Storage(base::Context::Background());
    ASSERT_TRUE(before.has_value());
    ASSERT_GT(before->database_bytes, 3 << 20);

    auto r = (*store)->EnforceRetention(base::Context::Background(), Megabytes(1));
    ASSERT_TRUE(r.status) << r.status.error().Text();
    auto after = (*store)->Storage(base::Context::Background());
    ASSERT_TRUE(after.has_value());
    const int64_t used = after->database_bytes + after->bodies_bytes;
    EXPECT_LE(used, 943718);
    EXPECT_GE(used, (int64_t{1} << 20) * 8 / 10) << r.pruned.count << " deleted";
    EXPECT_GT(after->exchanges, 0);
    EXPECT_EQ(after->exchanges + r.pruned.count, 3000);
    // The free pages went back to the system and the log was emptied.
    EXPECT_LE(FileSize(path), int64_t{1} << 20);
    EXPECT_EQ(FileSize(path + "-wal"), 0);
    ASSERT_TRUE((*store)->Close());
    EXPECT_EQ(AutoVacuum(path), 2);
    // What is left is all there, and found by the search as before.
    store = TrafficStore::Open(base::Context::Background(), path, dir.path() + "/bodies", {});
    ASSERT_TRUE(store.has_value()) << store.error().Text();
    traffic::Filter all;
    all.limit = 1000;
    all.search = "items";
    auto listed = (*store)->Exchanges()->List(base::Context::Background(), all);
    ASSERT_TRUE(listed.has_value()) << listed.error().Text();
    EXPECT_EQ(static_cast<int64_t>(listed->size()), std::min<int64_t>(after->exchanges, 1000));
    ASSERT_TRUE((*store)->Close());
  }
}

// A large file without auto-vacuum whose free pages are a good part of it is rewritten when
// it opens, before anything records into it; one with few free pages is left as it is.
TEST(AppRetention, AWastefulFileWithoutAutoVacuumIsRewrittenAtOpening) {
  for (const int64_t free_mb : {4, 24}) {
    SCOPED_TRACE(free_mb);
    TempDir dir;
    LogCapture log(dir.path());
    const std::string path = dir.path() + "/workspace.db";
    {
      auto store =
          TrafficStore::Open(base::Context::Background(), path, dir.path() + "/bodies", {});
      ASSERT_TRUE(store.has_value()) << store.error().Text();
      ASSERT_TRUE((*store)->Exchanges()->SaveBatch(base::Context::Background(),
                                                   {NewExchange("/kept")}));
      ASSERT_TRUE((*store)->Close());
    }
    // Pages freed by deleted rows, in a file made without auto-vacuum.
    Exec(path, "PRAGMA auto_vacuum = NONE; VACUUM; CREATE TABLE filler (b BLOB); "
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(free_mb) +
                   ") INSERT INTO filler SELECT randomblob(1048576) FROM n; DROP TABLE filler; "
                   "PRAGMA wal_checkpoint(TRUNCATE)");
    const int64_t size_before = FileSize(path);
    ASSERT_GT(size_before, free_mb << 20);

    TrafficStoreOptions options;
    options.logger = log.logger();
    auto store = TrafficStore::Open(base::Context::Background(), path, dir.path() + "/bodies",
                                    std::move(options));
    ASSERT_TRUE(store.has_value()) << store.error().Text();
    auto kept = (*store)->Exchanges()->Count(base::Context::Background(), "");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, 1);
    ASSERT_TRUE((*store)->Close());
    if (free_mb < 16) {
      EXPECT_EQ(AutoVacuum(path), 0);
      EXPECT_EQ(FileSize(path), size_before);
      EXPECT_TRUE(log.With("база пространства сжата").empty());
    } else {
      EXPECT_EQ(AutoVacuum(path), 2);
      EXPECT_LT(FileSize(path), int64_t{1} << 20);
      EXPECT_LE(FileSize(path + "-wal"), 0);  // emptied, or gone with the last connection
      EXPECT_EQ(log.With("база пространства сжата").size(), 1u);
    }
  }
}

class AppRetentionRun : public testing::RuntimeTest {};

TEST_F(AppRetentionRun, AgeLimitDeletesTheOldRunAnnouncesAndDeletesItsFiles) {
  ASSERT_TRUE(rt->Config().Update([](config::Config& c) {
    c.traffic.retention_days = 1;
    c.traffic.max_storage_mb = 0;
  }));
  const std::string dir = Folder("ws");
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), dir));
  auto session = *rt->Session();
  std::mutex mu;
  std::vector<std::string> pruned;
  rt->OnTrafficPruned([&](const std::string& id, const traffic::Pruned& p) {
    std::lock_guard l(mu);
    pruned.push_back(id + " through=" + std::to_string(p.through) +
                     " count=" + std::to_string(p.count));
  });
  std::atomic<int> saved{0};
  rt->Subscribe([&](const auto& records) { saved += static_cast<int>(records.size()); });

  const auto old = base::Time::Now().Add(-std::chrono::hours(48));
  std::vector<traffic::Exchange> es = {NewExchange("/1", old), NewExchange("/2"),
                                       NewExchange("/3", old)};
  for (auto& e : es) {
    e.response->body.storage = "file";
    e.response->body.size = 3;
    e.response->body.ref = e.id + ".response";
    testing::WriteText(dir + "/.vantrell/bodies/" + e.response->body.ref, "abc");
    rt->Accept(e);
  }
  ASSERT_TRUE(Eventually([&] { return saved.load() == 3; }));
  rt->ApplyRetention();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(mu);
    return !pruned.empty();
  }));
  {
    std::lock_guard l(mu);
    EXPECT_THAT(pruned, ElementsAre(session->Workspace().id.String() + " through=1 count=1"));
  }
  auto logged = LogWith("удалён устаревший трафик");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].Attr("count"), "1");
  EXPECT_EQ(logged[0].Attr("through"), "1");
  EXPECT_FALSE(Exists(dir + "/.vantrell/bodies/" + es[0].id + ".response"));
  EXPECT_TRUE(Exists(dir + "/.vantrell/bodies/" + es[1].id + ".response"));
  EXPECT_TRUE(Exists(dir + "/.vantrell/bodies/" + es[2].id + ".response"));
  auto count = session->Exchanges()->Count(base::Context::Background(), "");
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 2);
}

TEST_F(AppRetentionRun, WithoutLimitsOnlyTheMonitoringHistoryIsTrimmed) {
  ASSERT_TRUE(rt->Config().Update([](config::Config& c) {
    c.traffic.retention_days = 0;
    c.traffic.max_storage_mb = 0;
  }));
  const std::string dir = Folder("ws");
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), dir));
  ASSERT_TRUE(rt->CloseWorkspace(base::Context::Background()));
  // An old beat and an old exchange, written behind the program's back.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "/.vantrell/workspace.db").c_str(), &db), SQLITE_OK);
  const int64_t old_ms = base::Time::Now().Add(-std::chrono::hours(24 * 40)).UnixMilli();
  const std::string sql =
      "INSERT INTO monitor_beats (monitor_id, checked_at, status) VALUES ('m', " +
      std::to_string(old_ms) + ", 'up')";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  std::atomic<int> announced{0};
  rt->OnTrafficPruned([&](const std::string&, const traffic::Pruned&) { ++announced; });
  std::atomic<int> saved{0};
  rt->Subscribe([&](const auto& records) { saved += static_cast<int>(records.size()); });
  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), dir));
  auto session = *rt->Session();
  rt->Accept(NewExchange("/old", base::Time::Now().Add(-std::chrono::hours(24 * 400))));
  ASSERT_TRUE(Eventually([&] { return saved.load() == 1; }));
  rt->ApplyRetention();
  int64_t beats = -1;
  ASSERT_TRUE(Eventually([&] {
    (void)session->Database().WithConn(base::Context::Background(), [&](auto& c) -> base::Status {
      auto stmt = c.Prepare("SELECT count(*) FROM monitor_beats");
      if (!stmt) return base::Fail(stmt.error());
      auto row = stmt->Step();
      if (row && *row) beats = stmt->Int(0);
      return base::Ok();
    });
    return beats == 0;
  }));
  auto count = session->Exchanges()->Count(base::Context::Background(), "");
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 1);
  ASSERT_TRUE(rt->CloseWorkspace(base::Context::Background()));  // ends any run in progress
  EXPECT_EQ(announced.load(), 0);
  EXPECT_TRUE(LogWith("удалён устаревший трафик").empty());
}

}  // namespace
}  // namespace vantrell::app
