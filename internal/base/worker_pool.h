// A fixed set of threads running queued jobs in the order they were queued, for work that
// must not run on an I/O thread: signing, name lookups, file writes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrell::base {

class WorkerPool {
 public:
  // Starts `threads` threads (at least one).
  explicit WorkerPool(size_t threads);
  // Shutdown.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`; false once the pool is shut down (the job is then not run).
  bool Submit(std::function<void()> job);
  // Refuses new jobs, runs the queued ones and joins the threads. A job that never returns
  // keeps this from returning: pools whose jobs may hang are never shut down.
  void Shutdown();

  size_t Threads() const { return threads_.size(); }
  // Jobs queued and not yet started.
  size_t Queued() const;

 private:
  void Work();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vantrell::base
