#include "internal/api/call_pool.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrell::api {

// Shared with every thread, so that a thread outliving the pool object (the one that shut
// it down) still has its lock and queue.
struct CallPool::State {
  std::mutex mu;
  std::condition_variable cv;
  struct Job {
    std::function<void()> run;
    Lane lane;
  };
  std::deque<Job> jobs;
  std::map<std::thread::id, std::thread> threads;
  std::vector<std::thread> ended;  // threads that left for idleness, joined by the next caller
  size_t idle = 0;
  size_t max[2] = {0, 0};
  size_t taken[2] = {0, 0};  // jobs of each lane queued or running
  std::chrono::milliseconds idle_for{0};
  bool stopping = false;

  std::vector<std::thread> TakeEnded() { return std::exchange(ended, {}); }
};

namespace {

size_t Index(CallPool::Lane lane) { return lane == CallPool::Lane::kNetwork ? 1 : 0; }

void JoinAll(std::vector<std::thread>& threads) {
  for (std::thread& t : threads) {
    if (t.joinable()) t.join();
  }
}

}  // namespace

CallPool::CallPool(size_t max_threads, size_t max_network, std::chrono::milliseconds idle)
    : state_(std::make_shared<State>()) {
  state_->max[0] = max_threads == 0 ? 1 : max_threads;
  state_->max[1] = max_network == 0 ? 1 : max_network;
  state_->idle_for = idle;
}

CallPool::~CallPool() { Shutdown(); }

base::Status CallPool::Submit(std::function<void()> job, Lane lane) {
  State& s = *state_;
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(s.mu);
    if (s.stopping) return base::Fail(ErrPoolStopped);
    const size_t i = Index(lane);
    if (s.taken[i] >= s.max[i]) return base::Fail(ErrPoolBusy);
    ++s.taken[i];
    // Every idle thread may already be promised to an earlier job still in the queue.
    const bool free_thread = s.idle > s.jobs.size();
    s.jobs.push_back({std::move(job), lane});
    if (free_thread) {
      s.cv.notify_one();
    } else {
      std::thread t(&CallPool::Work, state_);
      const std::thread::id id = t.get_id();
      s.threads.emplace(id, std::move(t));
    }
    ended = s.TakeEnded();
  }
  JoinAll(ended);
  return base::Ok();
}

void CallPool::Work(std::shared_ptr<State> state) {
  State& s = *state;
  std::unique_lock lock(s.mu);
  for (;;) {
    ++s.idle;
    const bool woken =
        s.cv.wait_for(lock, s.idle_for, [&] { return s.stopping || !s.jobs.empty(); });
    --s.idle;
    if (s.jobs.empty()) {
      // Stopping with nothing left: Shutdown joins this thread. Idle for long enough: the
      // thread takes itself off the list and the next caller joins it.
      if (!woken && !s.stopping) {
        auto it = s.threads.find(std::this_thread::get_id());
        if (it != s.threads.end()) {
          s.ended.push_back(std::move(it->second));
          s.threads.erase(it);
        }
      }
      return;
    }
    State::Job job = std::move(s.jobs.front());
    s.jobs.pop_front();
    lock.unlock();
    job.run();
    job.run = nullptr;
    lock.lock();
    --s.taken[Index(job.lane)];
  }
}

void CallPool::Shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    for (auto& [id, t] : state_->threads) threads.push_back(std::move(t));
    state_->threads.clear();
    for (std::thread& t : state_->TakeEnded()) threads.push_back(std::move(t));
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
