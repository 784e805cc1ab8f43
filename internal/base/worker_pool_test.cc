#include "internal/base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <vector>

namespace vantrell::base {
namespace {

using namespace std::chrono_literals;

TEST(BaseWorkerPoolTest, OneThreadRunsJobsInOrder) {
  std::vector<int> seen;
  {
    WorkerPool pool(1);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(pool.Submit([&seen, i] { seen.push_back(i); }));
  }  // the destructor runs what is queued
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(BaseWorkerPoolTest, ThreadsRunSideBySideAndShutdownRefusesNewJobs) {
  WorkerPool pool(3);
  EXPECT_EQ(pool.Threads(), 3u);
  // Three jobs that each wait for the others can only finish when all three run at once.
  std::latch all(3);
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) {
    pool.Submit([&] {
      all.arrive_and_wait();
      ++done;
    });
  }
  pool.Shutdown();
  EXPECT_EQ(done.load(), 3);
  EXPECT_FALSE(pool.Submit([] {}));
}

}  // namespace
}  // namespace vantrell::base
