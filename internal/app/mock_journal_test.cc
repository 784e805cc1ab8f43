#include "internal/app/mock_journal.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace vantrell::app {
namespace {

mockserver::Hit HitAt(std::string path, std::chrono::nanoseconds d = {}) {
  mockserver::Hit h;
  h.at = base::Time::Now();
  h.method = "GET";
  h.path = std::move(path);
  h.status = 200;
  h.outcome = "mock";
  h.duration = d;
  return h;
}

// Batches as the listener received them, with a bounded wait.
struct Batches {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<MockHit>> got;
  MockHitsListener Listener() {
    return [this](const std::vector<MockHit>& b) {
      std::lock_guard l(mu);
      got.push_back(b);
      cv.notify_all();
    };
  }
  std::vector<std::vector<MockHit>> WaitFor(size_t n) {
    std::unique_lock l(mu);
    cv.wait_for(l, std::chrono::seconds(10), [&] { return got.size() >= n; });
    return got;
  }
};

TEST(MockJournal, KeepsTheNewest500AndNumbersEveryHit) {
  MockJournal j(std::chrono::hours(1));
  for (int i = 0; i < 501; ++i) j.Record("s", HitAt("/" + std::to_string(i)));
  std::vector<MockHit> kept = j.List();
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept.front().path, "/1");
  EXPECT_EQ(kept.front().sequence, 2u);
  EXPECT_EQ(kept.back().sequence, 501u);
  j.Reset("");
  EXPECT_TRUE(j.List().empty());
  j.Record("s", HitAt("/next", std::chrono::nanoseconds(1234567)));
  EXPECT_EQ(j.List().back().sequence, 502u);
  EXPECT_DOUBLE_EQ(j.List().back().duration_ms, 1.234);
  auto json = ToJson(j.List().back());
  EXPECT_EQ(json.at("durationMs").as_double(), 1.234);
  EXPECT_EQ(json.at("serverId").as_string(), "s");
}

TEST(MockJournal, DeliversABurstAsOneBatchAndResetsPerServer) {
  MockJournal j(std::chrono::milliseconds(50));
  Batches b;
  j.Subscribe(b.Listener());
  for (int i = 0; i < 10; ++i) j.Record(i % 2 == 0 ? "a" : "b", HitAt("/x"));
  // Dropping one server's kept hits leaves the waiting batch whole.
  j.Reset("a");
  auto got = b.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 10u);
  ASSERT_EQ(j.List().size(), 5u);
  EXPECT_EQ(j.List()[0].server_id, "b");
  j.Record("a", HitAt("/later"));
  got = b.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].size(), 1u);
  EXPECT_EQ(got[1][0].sequence, 11u);
}

TEST(MockJournal, AResetOrStopDropsTheWaitingBatch) {
  Batches b;
  {
    MockJournal j(std::chrono::milliseconds(30));
    j.Subscribe(b.Listener());
    j.Record("a", HitAt("/dropped"));
    j.Reset("");
    j.Record("a", HitAt("/kept"));
    auto got = b.WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), 1u);
    EXPECT_EQ(got[0][0].path, "/kept");
    j.Record("a", HitAt("/stopped"));
    j.Stop();
  }  // the destructor awaits every batch task, so nothing can arrive later
  std::lock_guard l(b.mu);
  EXPECT_EQ(b.got.size(), 1u);
}

TEST(MockJournal, ABatchCarriesOnlyTheNewest500OfAFlood) {
  MockJournal j(std::chrono::milliseconds(100));
  Batches b;
  j.Subscribe(b.Listener());
  for (int i = 1; i <= 1200; ++i) j.Record(i % 3 == 0 ? "a" : "b", HitAt("/" + std::to_string(i)));
  // However the timer fell among the records, the batches rise in order, none is over 500,
  // and the last one ends with the last hit.
  uint64_t last = 0;
  size_t seen = 0;
  while (last < 1200u) {
    auto got = b.WaitFor(seen + 1);
    ASSERT_GT(got.size(), seen) << "no batch after hit " << last;
    for (; seen < got.size(); ++seen) {
      EXPECT_LE(got[seen].size(), kKeptMockHits);
      for (const MockHit& h : got[seen]) {
        EXPECT_GT(h.sequence, last);
        EXPECT_EQ(h.path, "/" + std::to_string(h.sequence));
        last = h.sequence;
      }
    }
  }
  // The kept hits are the newest 500 whatever the batches left out.
  std::vector<MockHit> kept = j.List();
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept.front().sequence, 701u);
  EXPECT_EQ(kept.back().sequence, 1200u);
}

}  // namespace
}  // namespace vantrell::app
