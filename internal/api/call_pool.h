// The threads that run front-end calls, off the caller's thread. A call that blocks (a
// system dialog waiting for the user, a long request of the API client) holds its thread
// only: when every thread is busy a new one is started, up to a generous limit, so blocked
// calls never keep other calls waiting. Threads stay for later calls once started.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrell::api {

class CallPool {
 public:
  static constexpr size_t kDefaultMaxThreads = 256;

  explicit CallPool(size_t max_threads = kDefaultMaxThreads);
  ~CallPool();  // Shutdown
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Queues `job`; false once the pool is shut down (the job is not run).
  bool Submit(std::function<void()> job);
  // Refuses new jobs, lets the queued and running ones finish and joins the threads.
  void Shutdown();

  size_t threads() const;

 private:
  void Work();

  const size_t max_threads_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace vantrell::api
