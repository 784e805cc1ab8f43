#include "internal/desktop/main_queue.h"

#include <glib.h>

namespace vantrell::desktop {

std::shared_ptr<MainQueue> MainQueue::New() { return std::shared_ptr<MainQueue>(new MainQueue()); }

bool MainQueue::Post(std::function<void()> job) {
  bool schedule = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    jobs_.push_back(std::move(job));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  if (schedule) {
    // The source keeps the queue alive until it ran.
    auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
    // An idle source always runs later, also when posted on the main thread itself.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<MainQueue>*>(data))->Drain();
          return G_SOURCE_REMOVE;
        },
        self, [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
  }
  return true;
}

void MainQueue::Drain() {
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(mu_);
    jobs.swap(jobs_);
    scheduled_ = false;
  }
  for (auto& job : jobs) job();
}

void MainQueue::Close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(jobs_);
  }
}

}  // namespace vantrell::desktop
