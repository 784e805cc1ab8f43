// Work handed to the GTK main loop from any thread, run there in the order it was posted:
// replies and events to the page, menu updates, dialogs. One FIFO, drained by an idle
// source of the main context, so events keep their order among themselves and with replies.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vantrell::desktop {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  static std::shared_ptr<MainQueue> New();

  // Queues `job` for the main loop; false (and `job` dropped) once closed.
  bool Post(std::function<void()> job);
  // Drops what is queued and refuses new work. On the main thread.
  void Close();

 private:
  MainQueue() = default;
  void Drain();

  std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace vantrell::desktop
