#include "internal/app/traffic_store.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "internal/app/app_test_util.h"
#include "internal/platform/capture/capture.h"
#include "internal/platform/storage/sqlite/sqlite.h"
#include "internal/platform/storage/sqlite/test_util.h"

namespace vantrell::app {
namespace {

namespace fs = std::filesystem;
namespace traffic = domain::traffic;
using ::testing::HasSubstr;
using testing::NewExchange;
using ::testing::SizeIs;
using testing::TempDir;

// The names in `dir` that begin with `prefix`.
std::vector<std::string> NamesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  return out;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void SetMtime(const std::string& path, fs::file_time_type::clock::duration from_now) {
  fs::last_write_time(path, fs::file_time_type::clock::now() + from_now);
}

class AppTrafficStore : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.path() + "/workspace.db";
    bodies_ = dir_.path() + "/bodies";
    fs::create_directories(bodies_);
  }
  base::Result<std::shared_ptr<TrafficStore>> Open(TrafficStoreOptions o = {}) {
    return TrafficStore::Open(base::Context::Background(), db_, bodies_, std::move(o));
  }
  TempDir dir_;
  std::string db_, bodies_;
};

// A database file that holds no database, in either form, is kept aside and replaced; the
// page is told; body files of the old traffic stay, since the sweep spares every file older
// than the new database.
TEST_F(AppTrafficStore, AFileWithoutADatabaseIsKeptAsideAndTheBodiesStay) {
  const std::pair<std::string, std::string> cases[] = {
      {"empty", ""},
      {"not a database", std::string(8192, 'x')},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    fs::remove_all(dir_.path());
    fs::create_directories(bodies_);
    WriteFile(db_, bytes);
    WriteFile(db_ + "-wal", "stale log");
    const std::string old_body = bodies_ + "/" + base::NewUuid() + ".response";
    WriteFile(old_body, "body of the lost traffic");
    SetMtime(old_body, -std::chrono::hours(2));

    // The clock runs two hours ahead, so that a file written after the new database was
    // made is old enough for the sweep too.
    TrafficStoreOptions o;
    o.now = [] { return base::Time::Now().Add(std::chrono::hours(2)); };
    auto store = Open(o);
    ASSERT_TRUE(store.has_value()) << store.error().Text();
    auto aside = NamesStartingWith(dir_.path(), "workspace.db.bad-");
    ASSERT_THAT(aside, SizeIs(1));
    EXPECT_EQ(fs::file_size(dir_.path() + "/" + aside[0]), bytes.size());
    // An empty file's log is kept with it (SQLite itself may drop the log of a file it
    // refuses).
    if (bytes.empty()) {
      EXPECT_THAT(NamesStartingWith(dir_.path(), "workspace.db-wal.bad-"), SizeIs(1));
    }
    EXPECT_THAT((*store)->OpenNotice(), HasSubstr(aside[0]));
    EXPECT_THAT((*store)->OpenNotice(), HasSubstr("начат заново"));

    ASSERT_TRUE((*store)->Exchanges()->SaveBatch(base::Context::Background(), {NewExchange()}));
    const std::string orphan = bodies_ + "/" + base::NewUuid() + ".response";
    WriteFile(orphan, "written after the new database");
    SetMtime(orphan, std::chrono::hours(1));
    (*store)->Sweep(base::Context::Background(), false);
    EXPECT_TRUE(fs::exists(old_body));
    EXPECT_FALSE(fs::exists(orphan));
    ASSERT_TRUE((*store)->Close());
  }
}

// Damaged pages are found by the first query that reads them; the store remembers it, and a
// database set aside makes room for an empty one at the next open.
TEST_F(AppTrafficStore, DamagedPagesAreNotedAndTheDatabaseCanBeSetAside) {
  {
    auto store = Open();
    ASSERT_TRUE(store.has_value()) << store.error().Text();
    std::vector<traffic::Exchange> batch;
    for (int i = 0; i < 400; ++i) {
      traffic::Exchange e = NewExchange("/item/" + std::to_string(i));
      testing::InlineResponseBody(e, "text/plain", std::string(2000, 'a' + i % 26));
      batch.push_back(std::move(e));
    }
    ASSERT_TRUE((*store)->Exchanges()->SaveBatch(base::Context::Background(), batch));
    ASSERT_TRUE((*store)->Close());
  }
  ASSERT_FALSE(fs::exists(db_ + "-wal") && fs::file_size(db_ + "-wal") > 0);
  // Garbage over every page but the first ones (the header, the schema and the small tables
  // stay readable): the rows of the exchanges are damaged.
  {
    std::fstream f(db_, std::ios::binary | std::ios::in | std::ios::out);
    const auto size = static_cast<std::streamoff>(fs::file_size(db_));
    const std::string junk(4096, '\xa5');
    for (std::streamoff at = 48 * 4096; at + 4096 <= size; at += 4096) {
      f.seekp(at);
      f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
  }
  auto store = Open();
  ASSERT_TRUE(store.has_value()) << store.error().Text();
  EXPECT_FALSE((*store)->Damaged());
  auto listed = (*store)->Exchanges()->List(base::Context::Background(), {});
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE((*store)->NoteDamage(listed.error()));
  EXPECT_TRUE((*store)->Damaged());
  EXPECT_FALSE((*store)->NoteDamage(base::Error::New("какая-то другая ошибка")));
  ASSERT_TRUE((*store)->Close());

  auto aside = TrafficStore::SetAside(db_, base::Time::Now());
  ASSERT_TRUE(aside.has_value()) << aside.error().Text();
  EXPECT_THAT(*aside, HasSubstr("workspace.db.bad-"));
  auto fresh = Open();
  ASSERT_TRUE(fresh.has_value()) << fresh.error().Text();
  EXPECT_TRUE((*fresh)->OpenNotice().empty());
  auto empty = (*fresh)->Exchanges()->List(base::Context::Background(), {});
  ASSERT_TRUE(empty.has_value()) << empty.error().Text();
  EXPECT_TRUE(empty->empty());
  ASSERT_TRUE((*fresh)->Close());
}


// A space limit stops within its target (80–90 % of it) at small limits too, where the
// database's own pages and the search index of words every exchange shares are a good part
// of what is used: bodies of several sizes, one query on every address as traffic to one
// service has.
TEST_F(AppTrafficStore, ASmallSpaceLimitEndsWithinItsTarget) {
  struct Case {
    int64_t limit_mib;
    size_t body;
  };
  const Case cases[] = {{1, 1000}, {1, 200}, {2, 1000}, {2, 4000}, {10, 1000}, {10, 16000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} MiB, bodies of {} bytes", c.limit_mib, c.body));
    TempDir dir;
    auto store = TrafficStore::Open(base::Context::Background(), dir.path() + "/w.db",
                                    dir.path() + "/bodies", {});
    ASSERT_TRUE(store.has_value()) << store.error().Text();
    const int64_t limit = c.limit_mib << 20;
    // About three times the limit.
    const int64_t n = 3 * limit / static_cast<int64_t>(c.body + 1200);
    std::vector<traffic::Exchange> batch;
    for (int64_t i = 0; i < n; ++i) {
      traffic::Exchange e = NewExchange(
          fmt::format("/api/v2/orders/{}?session=4f1c2a9e&locale=ru-RU&fields=id,total,status", i));
      std::string body = "{\"status\": \"ok\", \"items\": [";
      while (body.size() + 40 < c.body) body += fmt::format("{{\"sku\": \"item{}\"}},", body.size() % 97);
      body += "{}]}";
      testing::InlineResponseBody(e, "application/json", body);
      batch.push_back(std::move(e));
      if (batch.size() == 256 || i == n - 1) {
        ASSERT_TRUE((*store)->Exchanges()->SaveBatch(base::Context::Background(), batch));
        batch.clear();
      }
    }
    ASSERT_TRUE((*store)->Database().IndexPending(base::Context::Background()));
    RetentionPolicy policy;
    policy.max_bytes = limit;
    auto r = (*store)->EnforceRetention(base::Context::Background(), policy);
    ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
    auto used = (*store)->Storage(base::Context::Background());
    ASSERT_TRUE(used.has_value());
    const int64_t bytes = used->database_bytes + used->bodies_bytes;
    EXPECT_LE(bytes, limit * 9 / 10 + 4096) << used->exchanges << " kept of " << n;
    EXPECT_GE(bytes, limit * 8 / 10) << used->exchanges << " kept of " << n;
    ASSERT_TRUE((*store)->Close());
  }
}

// The exchanges of a batch the store could not save take their body files with them; so
// do those the full queue dropped.
TEST_F(AppTrafficStore, BodyFilesOfLostExchangesGoWithThem) {
  TrafficStoreOptions o;
  o.monitor.flush_interval = std::chrono::milliseconds(5);
  auto store = Open(o);
  ASSERT_TRUE(store.has_value()) << store.error().Text();
  (*store)->Start(base::Context::Background());
  auto with_file = [&](const std::string& path) {
    traffic::Exchange e = NewExchange(path);
    const std::string name = platform::capture::FileName(e.id, "response");
    WriteFile(bodies_ + "/" + name, std::string(300000, 'x'));
    e.response->body.ref = name;
    e.response->body.size = 300000;
    e.response->body.storage = "file";
    return std::make_pair(std::move(e), name);
  };
  // Saved: its file stays.
  auto [kept, kept_name] = with_file("/kept");
  ASSERT_TRUE((*store)->Monitor().Accept(std::move(kept)));
  ASSERT_TRUE(testing::Eventually([&] {
    return (*store)->Exchanges()->Count(base::Context::Background(), "").value_or(0) == 1;
  }));
  // Lost with its batch: the database refuses it (the same identifier saved twice is no
  // failure, so the table is made to refuse writes).
  {
    platform::storage::sqlite::testing::RawDb raw(db_);
    ASSERT_EQ(raw.Exec("CREATE TRIGGER refuse BEFORE INSERT ON exchanges BEGIN "
                       "SELECT RAISE(ABORT, 'refused'); END"),
              "");
  }
  auto [lost, lost_name] = with_file("/lost");
  ASSERT_TRUE((*store)->Monitor().Accept(std::move(lost)));
  ASSERT_TRUE(testing::Eventually([&] { return (*store)->Monitor().Dropped() == 1; }));
  EXPECT_TRUE(fs::exists(bodies_ + "/" + kept_name));
  EXPECT_FALSE(fs::exists(bodies_ + "/" + lost_name));
  ASSERT_TRUE((*store)->Close());
}

}  // namespace
}  // namespace vantrell::app
