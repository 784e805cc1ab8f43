// Prunes against concurrent writers: chunks that let waiting batches in, and a Clear between
// chunks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/platform/storage/sqlite/exchange_repository.h"
#include "internal/platform/storage/sqlite/test_util.h"

namespace vantrell::platform::storage::sqlite {
namespace {

namespace traffic = domain::traffic;
using testing::RawDb;
using testing::TempDir;
using namespace std::chrono_literals;

base::Context Bg() { return base::Context::Background(); }

traffic::Exchange Fresh(std::string id) {
  traffic::Exchange e;
  e.id = std::move(id);
  e.origin = "proxy";
  e.scheme = "http";
  e.state = "completed";
  e.request.method = "GET";
  e.request.url = traffic::Url{"http", "example.com", "/fresh", ""};
  e.request.body.ref = e.id + ".request";
  e.started_at = base::Time::NowUtc();
  return e;
}

class PruneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() + "/workspace.db";
    auto db = Database::Open(Bg(), DefaultOptions(path_));
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    db_ = std::move(*db);
  }

  // `n` exchanges from 2020 numbered 1..n, each with its search documents and a request body
  // file name, written directly (far faster than batches in a sanitizer build).
  void SeedExpired(int64_t n) {
    RawDb raw(path_);
    const std::string sql =
        "BEGIN IMMEDIATE; WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i "
        "< " +
        std::to_string(n) +
        ") INSERT INTO exchanges (id, sequence, origin, scheme, state, method, host, path, "
        "status_class, started_at, request_body_ref) SELECT 'old' || i, i, 'proxy', 'http', "
        "'completed', 'GET', 'example.com', '/old/' || i, 'success', "
        "'2020-01-01T00:00:00.5Z', 'old' || i || '.request' FROM k; "
        "INSERT INTO exchange_search (rowid, content) SELECT sequence, 'GET example.com' || "
        "path FROM exchanges; INSERT INTO exchange_literal (rowid, host, path) SELECT sequence, "
        "lower(host), lower(path) FROM exchanges; UPDATE exchange_sequence SET value = " +
        std::to_string(n) + "; UPDATE exchange_index_state SET indexed = " + std::to_string(n) +
        "; COMMIT;";
    ASSERT_EQ(raw.Exec(sql), "");
  }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<Database> db_;
};

TEST_F(PruneTest, BatchesSavedWhilePruningAllGetIn) {
  constexpr int64_t kExpired = 20000;
  SeedExpired(kExpired);
  ExchangeRepository repo(*db_, PruneOptions{500, nullptr});

  std::atomic<bool> pruning{true};
  std::atomic<int> saved_during{0};
  int failures = 0;
  int batches = 0;
  std::thread saver([&] {
    // Every batch gets the traffic monitor's budget of 10 s; a writer kept out by the chunks
    // shows as batches that only get in after the whole prune (counted below), not as a
    // deadline that a loaded machine could miss.
    for (int b = 0; pruning.load() || b < 3; ++b) {
      std::vector<traffic::Exchange> batch;
      for (int i = 0; i < 16; ++i) batch.push_back(Fresh("new" + std::to_string(b * 16 + i)));
      auto [ctx, cancel] = base::Context::WithTimeout(Bg(), 10s);
      auto r = repo.SaveBatch(ctx, batch);
      cancel();
      ++batches;
      if (!r) {
        ++failures;
        ADD_FAILURE() << r.error().Text();
      } else if (pruning.load()) {
        saved_during.fetch_add(1);
      }
    }
  });
  auto pruned = repo.PruneBefore(Bg(), base::Time::NowUtc().Add(-24h));
  pruning = false;
  saver.join();

  ASSERT_TRUE(pruned.status.has_value()) << pruned.status.error().Text();
  EXPECT_EQ(pruned.pruned.count, kExpired);
  EXPECT_EQ(pruned.pruned.through, kExpired);
  EXPECT_EQ(pruned.pruned.refs.size(), static_cast<size_t>(kExpired));
  EXPECT_EQ(failures, 0);
  // The batches went in between the 40 chunks, not after the whole prune.
  EXPECT_GE(saved_during.load(), 10);
  auto count = repo.Count(Bg(), "");
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, batches * 16);
  auto indexed = db_->IndexPending(Bg());
  ASSERT_TRUE(indexed.has_value()) << indexed.error().Text();
  RawDb raw(path_);
  EXPECT_EQ(raw.Query("SELECT count(*) FROM exchange_search"), std::to_string(batches * 16));
}

TEST_F(PruneTest, AClearBetweenChunksLosesNothingSavedAfterIt) {
  SeedExpired(3000);
  std::vector<traffic::Record> saved;
  bool cleared = false;
  ExchangeRepository* self = nullptr;
  ExchangeRepository repo(
      *db_, PruneOptions{1000, [&] {
                           if (cleared) return;
                           cleared = true;
                           auto refs = self->Clear(Bg(), "proxy");
                           ASSERT_TRUE(refs.has_value());
                           auto r = self->SaveBatch(Bg(), {Fresh("a"), Fresh("b"), Fresh("c")});
                           ASSERT_TRUE(r.has_value()) << r.error().Text();
                           saved = *r;
                         }});
  self = &repo;
  auto pruned = repo.PruneOldest(Bg(), 3000);
  ASSERT_TRUE(cleared);
  ASSERT_TRUE(pruned.status.has_value()) << pruned.status.error().Text();
  // The first chunk, then nothing: the numbers 1 to 3 now belong to the new exchanges.
  EXPECT_EQ(pruned.pruned.count, 1000);
  EXPECT_EQ(pruned.pruned.through, 1000);
  EXPECT_EQ(pruned.pruned.refs.size(), 1000u);
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0].sequence, 1);
  for (const auto& rec : saved) {
    auto got = repo.Get(Bg(), rec.exchange.id);
    EXPECT_TRUE(got.has_value()) << rec.exchange.id;
  }
  auto indexed = db_->IndexPending(Bg());
  ASSERT_TRUE(indexed.has_value()) << indexed.error().Text();
  RawDb raw(path_);
  EXPECT_EQ(raw.Query("SELECT count(*) FROM exchange_search"), "3");
  EXPECT_EQ(raw.Query("SELECT value, restarts FROM exchange_sequence"), "3|1");

  // A later prune works from the new numbering.
  auto again = repo.PruneOldest(Bg(), 1);
  ASSERT_TRUE(again.status.has_value());
  EXPECT_EQ(again.pruned.count, 1);
  EXPECT_EQ(again.pruned.refs, std::vector<std::string>{"a.request"});
}

}  // namespace
}  // namespace vantrell::platform::storage::sqlite
