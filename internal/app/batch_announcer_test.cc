#include "internal/app/batch_announcer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/app/app_test_util.h"

namespace vantrell::app {
namespace {

namespace traffic = domain::traffic;
using testing::Eventually;
using testing::Gate;

std::vector<traffic::Record> Batch(int64_t first, int n) {
  std::vector<traffic::Record> records;
  for (int i = 0; i < n; ++i) records.push_back({first + i, traffic::Exchange{}});
  return records;
}

TEST(AppBatchAnnouncer, TellsInOrderOffThePostersThreadAndFinishTellsTheRest) {
  std::mutex mu;
  std::vector<int64_t> told;
  std::atomic<bool> off_thread{true};
  BatchAnnouncer* self = nullptr;
  const auto poster = std::this_thread::get_id();
  BatchAnnouncer a(
      [&](const std::vector<traffic::Record>& records) {
        if (std::this_thread::get_id() == poster || !self->OnThread()) off_thread = false;
        std::lock_guard l(mu);
        for (const auto& r : records) told.push_back(r.sequence);
      },
      100);
  self = &a;
  EXPECT_FALSE(a.OnThread());
  int64_t next = 1;
  for (int b = 0; b < 200; ++b) {
    const int n = 1 + b % 7;
    a.Post(Batch(next, n));
    next += n;
  }
  a.Post({});  // nothing to tell
  a.Finish();
  EXPECT_TRUE(off_thread.load());
  ASSERT_EQ(told.size(), static_cast<size_t>(next - 1));
  for (size_t i = 0; i < told.size(); ++i) EXPECT_EQ(told[i], static_cast<int64_t>(i) + 1);

  // After Finish a batch is told at once, on the caller's thread.
  a.Post(Batch(next, 2));
  EXPECT_EQ(told.size(), static_cast<size_t>(next + 1));
  a.Finish();
}

TEST(AppBatchAnnouncer, ABacklogOverTheBoundHoldsThePosterBack) {
  Gate gate;
  std::atomic<int> told{0};
  BatchAnnouncer a(
      [&](const std::vector<traffic::Record>& records) {
        if (records.front().sequence == 1) gate.Wait();
        told += static_cast<int>(records.size());
      },
      10);
  a.Post(Batch(1, 4));
  gate.AwaitWaiter();   // the first batch is being told: 4 of 10 taken
  a.Post(Batch(5, 6));  // 10: the bound is reached, still taken in
  std::atomic<bool> posted{false};
  std::jthread third([&] {
    a.Post(Batch(11, 1));
    posted = true;
  });
  EXPECT_FALSE(Eventually([&] { return posted.load(); }, std::chrono::milliseconds(200)));
  gate.Open();
  third.join();
  EXPECT_TRUE(posted.load());
  a.Finish();
  EXPECT_EQ(told.load(), 11);

  // A single batch larger than the bound is never refused.
  BatchAnnouncer small([&](const auto& records) { told += static_cast<int>(records.size()); }, 1);
  small.Post(Batch(1, 50));
  small.Post(Batch(51, 50));
  small.Finish();
  EXPECT_EQ(told.load(), 111);
}

}  // namespace
}  // namespace vantrell::app
