// The process's own lock in front of SQLite's write lock. SQLite lets waiting writers poll
// with sleeps, so a writer that commits again and again can keep another out for good; this
// lock serves writers in the order they asked.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace vantrell::platform::storage::sqlite {

// A first-come-first-served lock. A waiter whose context ends leaves the queue with the
// context's error and does not hold up the ones behind it.
class WriterLock {
 public:
  // Holds the lock until destroyed (or released earlier).
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept;
    ~Guard() { Release(); }
    void Release();
    bool Holds() const { return lock_ != nullptr; }

   private:
    friend class WriterLock;
    explicit Guard(WriterLock* lock) : lock_(lock) {}
    WriterLock* lock_ = nullptr;
  };

  WriterLock() = default;
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  // Waits for the turn of this caller; fails only when the context ends first.
  base::Result<Guard> Acquire(const base::Context& ctx);
  // Writers queued behind the holder.
  int Waiting() const;

 private:
  void Release();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  uint64_t next_ticket_ = 0;
  std::deque<uint64_t> queue_;  // tickets of the waiters, oldest first
};

}  // namespace vantrell::platform::storage::sqlite
