// The file work of spilled bodies (making the folder and the file, writes, closing,
// removal) moved off the threads that feed the captures, so that a slow disk holds up no
// connection's I/O thread. Every body has its own queue of operations, run in order on a
// small pool of writer threads; bodies are written side by side. The feeder sees how many
// bytes wait and holds back when too many do, so memory stays bounded.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/worker_pool.h"
#include "internal/platform/capture/capture.h"

namespace vantrell::platform::capture {

// The spool of one body, given to its capture as Options::spool. Create, Remove and the
// file's Write and Close queue their work and return at once; a failure of that work shows
// in a later Write of the file, and in its Close once Finish has run.
class QueuedSpool final : public Spool {
 public:
  struct Core;
  explicit QueuedSpool(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  base::Result<std::unique_ptr<SpoolFile>> Create(std::string_view name) override;
  void Remove(std::string_view name) override;

  // Whether Create was called: only then is there file work to finish.
  bool Used() const;
  // Bytes given to Write and not yet written.
  size_t Pending() const;
  // Calls `fn` once Pending is at most `bytes`: at once on this thread when it already is,
  // else on a writer thread.
  void WhenBelow(size_t bytes, std::function<void()> fn);
  // Queues the closing of the file and calls `fn` (on a writer thread, or at once when the
  // queue has stopped) once all the work queued so far has run. The capture's Result, called
  // after that, finds the file complete and knows whether every step succeeded.
  void Finish(std::function<void()> fn);

 private:
  std::shared_ptr<Core> core_;
};

class SpoolQueue {
 public:
  static constexpr size_t kWriterThreads = 2;
  // How many bytes of one body may wait to be written before its feeder holds back, and
  // how far the backlog must fall before it goes on.
  static constexpr size_t kHighWater = 1u << 20;
  static constexpr size_t kLowWater = 256u << 10;

  explicit SpoolQueue(std::shared_ptr<Spool> target, size_t threads = kWriterThreads);
  // Runs all queued work first. Bodies queued later fail to spill.
  ~SpoolQueue();
  SpoolQueue(const SpoolQueue&) = delete;
  SpoolQueue& operator=(const SpoolQueue&) = delete;

  std::shared_ptr<QueuedSpool> ForBody();

 private:
  std::shared_ptr<Spool> target_;
  std::shared_ptr<base::WorkerPool> pool_;
};

}  // namespace vantrell::platform::capture
