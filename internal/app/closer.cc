#include "internal/app/closer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vantrell::app {
namespace {

class Closer {
 public:
  Closer() : thread_([this] { Loop(); }) {}
  ~Closer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Post(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

void CloseElsewhere(std::function<void()> job) {
  static Closer closer;
  closer.Post(std::move(job));
}

}  // namespace vantrell::app
