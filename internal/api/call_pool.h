// The threads that run front-end calls, off the caller's thread. A call that blocks (a
// system dialog waiting for the user, a long request of the API client) holds its thread
// only: when every thread is busy a new one is started, up to a generous limit, so blocked
// calls never keep other calls waiting. Beyond the limit a call is refused at once rather
// than left waiting for a thread that may never come free. Threads stay for later calls.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "internal/base/error.h"

namespace vantrell::api {

inline const base::Error ErrPoolStopped = base::Error::Sentinel("приложение завершает работу");
inline const base::Error ErrPoolBusy = base::Error::Sentinel(
    "слишком много запросов выполняется одновременно — дождитесь завершения остальных");

class CallPool {
 public:
  static constexpr size_t kDefaultMaxThreads = 256;

  explicit CallPool(size_t max_threads = kDefaultMaxThreads);
  ~CallPool();  // Shutdown
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Queues `job` for a free thread. ErrPoolStopped once the pool is shut down, ErrPoolBusy
  // when every one of the threads is busy already; a refused job is not run.
  base::Status Submit(std::function<void()> job);
  // Refuses new jobs, lets the queued and running ones finish and joins the threads. Safe
  // from one of the pool's own threads (a job that shuts the application down): that thread
  // is not waited for and ends by itself once its job returns, touching nothing of the pool
  // object, which may be destroyed meanwhile.
  void Shutdown();

  size_t threads() const;

 private:
  struct State;
  static void Work(std::shared_ptr<State> state);

  const size_t max_threads_;
  const std::shared_ptr<State> state_;
};

}  // namespace vantrell::api
