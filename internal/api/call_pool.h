// The threads that run front-end calls, off the caller's thread. A call that blocks (a
// system dialog waiting for the user, a long request of the API client) holds its thread
// only: when every thread is busy a new one is started, up to a generous limit, so blocked
// calls never keep other calls waiting. Calls that wait on another host have a lane and a
// limit of their own, so however many of them hang, the calls that keep the interface alive
// still find a thread. Beyond a lane's limit a call is refused at once rather than left
// waiting for a thread that may never come free. A thread left idle for a while ends.
#pragma once

#include <chrono>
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
  enum class Lane { kInterface, kNetwork };

  static constexpr size_t kDefaultMaxThreads = 256;
  static constexpr size_t kDefaultMaxNetwork = 256;
  static constexpr std::chrono::milliseconds kDefaultIdle{2000};

  // At most `max_threads` calls of the interface lane and `max_network` of the network lane
  // at a time; a thread with nothing to do for `idle` ends.
  explicit CallPool(size_t max_threads = kDefaultMaxThreads,
                    size_t max_network = kDefaultMaxNetwork,
                    std::chrono::milliseconds idle = kDefaultIdle);
  ~CallPool();  // Shutdown
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Queues `job` for a free thread. ErrPoolStopped once the pool is shut down, ErrPoolBusy
  // when the lane has as many calls as its limit already; a refused job is not run.
  base::Status Submit(std::function<void()> job, Lane lane = Lane::kInterface);
  // Refuses new jobs, lets the queued and running ones finish and joins the threads. Safe
  // from one of the pool's own threads (a job that shuts the application down): that thread
  // is not waited for and ends by itself once its job returns, touching nothing of the pool
  // object, which may be destroyed meanwhile.
  void Shutdown();

  // The threads alive now.
  size_t threads() const;

 private:
  struct State;
  static void Work(std::shared_ptr<State> state);

  const std::shared_ptr<State> state_;
};

}  // namespace vantrell::api
