#include "internal/platform/storage/sqlite/writer_lock.h"

#include <algorithm>

namespace vantrell::platform::storage::sqlite {

WriterLock::Guard& WriterLock::Guard::operator=(Guard&& o) noexcept {
  if (this != &o) {
    Release();
    lock_ = std::exchange(o.lock_, nullptr);
  }
  return *this;
}

void WriterLock::Guard::Release() {
  if (lock_ != nullptr) std::exchange(lock_, nullptr)->Release();
}

base::Result<WriterLock::Guard> WriterLock::Acquire(const base::Context& ctx) {
  uint64_t ticket;
  {
    std::lock_guard lock(mu_);
    if (!held_ && queue_.empty()) {
      held_ = true;
      return Guard(this);
    }
    if (auto st = ctx.Err(); !st) return base::Fail(st.error());
    ticket = next_ticket_++;
    queue_.push_back(ticket);
  }
  // Registered before the lock is taken below and unregistered after it is let go: the
  // function takes the lock itself.
  auto wake = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return (!held_ && queue_.front() == ticket) || ctx.Done(); });
  if (!held_ && queue_.front() == ticket) {
    queue_.pop_front();
    held_ = true;
    return Guard(this);
  }
  queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
  // The next in line may have been waiting for this one to go.
  cv_.notify_all();
  return base::Fail(ctx.Err().error());
}

int WriterLock::Waiting() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(queue_.size());
}

void WriterLock::Release() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  cv_.notify_all();
}

}  // namespace vantrell::platform::storage::sqlite
