#include "internal/platform/storage/sqlite/writer_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace vantrell::platform::storage::sqlite {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `n` writers are queued behind the holder.
void AwaitQueued(const WriterLock& lock, int n) {
  auto until = std::chrono::steady_clock::now() + 5s;
  while (lock.Waiting() < n) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "writers never queued";
    std::this_thread::yield();
  }
}

TEST(WriterLock, ServesWritersInTheOrderTheyAsked) {
  WriterLock lock;
  auto held = lock.Acquire(base::Context::Background());
  ASSERT_TRUE(held.has_value());
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&, i] {
      auto turn = lock.Acquire(base::Context::Background());
      ASSERT_TRUE(turn.has_value());
      std::lock_guard l(mu);
      order.push_back(i);
    });
    AwaitQueued(lock, i + 1);  // each one asks after the one before
  }
  held->Release();
  for (auto& t : writers) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(lock.Waiting(), 0);
}

TEST(WriterLock, AWaiterWhoseContextEndsLeavesTheQueue) {
  WriterLock lock;
  auto held = lock.Acquire(base::Context::Background());
  ASSERT_TRUE(held.has_value());
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  base::Status gave_up = base::Ok();
  std::thread first([&, c = ctx] {
    auto turn = lock.Acquire(c);
    gave_up = turn.has_value() ? base::Ok() : base::Status(base::Fail(turn.error()));
  });
  AwaitQueued(lock, 1);
  bool second_served = false;
  std::thread second([&] {
    auto turn = lock.Acquire(base::Context::Background());
    second_served = turn.has_value();
  });
  AwaitQueued(lock, 2);
  cancel();
  first.join();
  ASSERT_FALSE(gave_up.has_value());
  EXPECT_TRUE(base::Is(gave_up.error(), base::ErrCanceled));
  EXPECT_EQ(lock.Waiting(), 1);
  held->Release();  // the one behind the cancelled waiter gets the turn
  second.join();
  EXPECT_TRUE(second_served);

  // A context that has already ended gets no place in the queue, but a free lock is taken.
  auto [done, end] = base::Context::WithCancel(base::Context::Background());
  end();
  auto free_turn = lock.Acquire(done);
  ASSERT_TRUE(free_turn.has_value());
  EXPECT_FALSE(lock.Acquire(done).has_value());
}

}  // namespace
}  // namespace vantrell::platform::storage::sqlite
