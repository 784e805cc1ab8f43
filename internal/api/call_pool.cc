#include "internal/api/call_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrell::api {

// Shared with every thread, so that a thread outliving the pool object (the one that shut
// it down) still has its lock and queue.
struct CallPool::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  std::vector<std::thread> threads;
  size_t idle = 0;
  bool stopping = false;
};

CallPool::CallPool(size_t max_threads)
    : max_threads_(max_threads == 0 ? 1 : max_threads), state_(std::make_shared<State>()) {}

CallPool::~CallPool() { Shutdown(); }

base::Status CallPool::Submit(std::function<void()> job) {
  State& s = *state_;
  std::lock_guard lock(s.mu);
  if (s.stopping) return base::Fail(ErrPoolStopped);
  // Every idle thread may already be promised to an earlier job still in the queue.
  const bool free_thread = s.idle > s.jobs.size();
  if (!free_thread && s.threads.size() >= max_threads_) return base::Fail(ErrPoolBusy);
  s.jobs.push_back(std::move(job));
  if (free_thread) {
    s.cv.notify_one();
  } else {
    s.threads.emplace_back(&CallPool::Work, state_);
  }
  return base::Ok();
}

void CallPool::Work(std::shared_ptr<State> state) {
  State& s = *state;
  std::unique_lock lock(s.mu);
  for (;;) {
    ++s.idle;
    s.cv.wait(lock, [&] { return s.stopping || !s.jobs.empty(); });
    --s.idle;
    if (s.jobs.empty()) return;  // stopping and nothing left
    std::function<void()> job = std::move(s.jobs.front());
    s.jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

void CallPool::Shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    threads.swap(state_->threads);
  }
  state_->cv.notify_all();
  for (std::thread& t : threads) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // this very thread: it holds the state and ends after its job
    } else {
      t.join();
    }
  }
}

size_t CallPool::threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads.size();
}

}  // namespace vantrell::api
