// Deadlines of the engine's operations: a time and an action kept on the operation's own
// frame, linked into the queue of its I/O thread, which one timer per thread sweeps. Arming
// and cancelling one costs no allocation, no timer of its own and no system call.
//
// The queue keeps one list per duration: deadlines of equal length armed one after another
// expire in the order they were armed, so each list stays sorted by appending and the
// earliest deadline is at the head of one of a few lists. The thread's timer waits for that
// earliest one; a deadline armed later than the timer's expiry (the usual case) leaves the
// timer alone, and a cancelled one leaves at most one needless wake-up behind.
//
// Everything here belongs to one thread: the context's executor must be run by one thread.
#pragma once

#include <boost/asio.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantrell::platform::httpserve {

// A small callable kept inline (captures up to 32 bytes), for deadline actions.
class InlineAction {
 public:
  InlineAction() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, InlineAction>>>
  InlineAction(F&& f) {  // NOLINT: converts like std::function
    using T = std::decay_t<F>;
    static_assert(sizeof(T) <= kSize && alignof(T) <= alignof(std::max_align_t),
                  "a deadline action captures at most 32 bytes");
    static_assert(std::is_nothrow_move_constructible_v<T>);
    ::new (static_cast<void*>(buf_)) T(std::forward<F>(f));
    ops_ = &kOps<T>;
  }
  InlineAction(InlineAction&& o) noexcept { MoveFrom(o); }
  InlineAction& operator=(InlineAction&& o) noexcept {
    if (this != &o) {
      Reset();
      MoveFrom(o);
    }
    return *this;
  }
  InlineAction(const InlineAction&) = delete;
  InlineAction& operator=(const InlineAction&) = delete;
  ~InlineAction() { Reset(); }

  explicit operator bool() const { return ops_ != nullptr; }
  void operator()() { ops_->call(buf_); }
  void Reset() {
    if (ops_ != nullptr) ops_->destroy(buf_);
    ops_ = nullptr;
  }

 private:
  static constexpr size_t kSize = 32;
  struct Ops {
    void (*call)(void*);
    void (*move)(void* to, void* from);  // move-constructs into `to`, destroys `from`
    void (*destroy)(void*);
  };
  template <class T>
  static constexpr Ops kOps = {
      [](void* p) { (*static_cast<T*>(p))(); },
      [](void* to, void* from) {
        ::new (to) T(std::move(*static_cast<T*>(from)));
        static_cast<T*>(from)->~T();
      },
      [](void* p) { static_cast<T*>(p)->~T(); },
  };
  void MoveFrom(InlineAction& o) noexcept {
    ops_ = std::exchange(o.ops_, nullptr);
    if (ops_ != nullptr) ops_->move(buf_, o.buf_);
  }

  alignas(std::max_align_t) unsigned char buf_[kSize];
  const Ops* ops_ = nullptr;
};

class DeadlineQueue;

// Calls the action on the executor's thread when `d` passes (a few milliseconds late at
// most), unless the deadline was destroyed or cancelled first. The executor's thread must be
// the one of everything the action touches.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  Deadline() = default;
  Deadline(const boost::asio::any_io_executor& ex, std::chrono::milliseconds d, InlineAction fn);
  // The same on `queue`, the queue of ex's context (DeadlineQueue::Of), which the owner of
  // many deadlines looks up once.
  Deadline(DeadlineQueue& queue, const boost::asio::any_io_executor& ex,
           std::chrono::milliseconds d, InlineAction fn);
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  Deadline(Deadline&& o) noexcept;
  Deadline& operator=(Deadline&& o) noexcept;
  ~Deadline() { Cancel(); }

  void Cancel();
  bool Expired() const { return expired_; }

 private:
  friend class DeadlineQueue;
  // Takes o's place in its list.
  void TakeOver(Deadline& o) noexcept;

  DeadlineQueue* queue_ = nullptr;  // set while linked
  Deadline* prev_ = nullptr;
  Deadline* next_ = nullptr;
  Clock::time_point at_{};
  InlineAction fn_;
  bool expired_ = false;
};

// The deadlines of one execution context, a service of that context.
class DeadlineQueue : public boost::asio::execution_context::service {
 public:
  using Clock = Deadline::Clock;
  static inline boost::asio::execution_context::id id;

  explicit DeadlineQueue(boost::asio::execution_context& ctx) : service(ctx) {}
  ~DeadlineQueue() override = default;

  // The queue of ex's context. Finding a context's service takes the lock of its registry.
  static DeadlineQueue& Of(const boost::asio::any_io_executor& ex);

  // The linked deadlines (for tests).
  size_t Size() const { return size_; }

 private:
  friend class Deadline;
  // The deadlines of one duration, oldest first, around a sentinel.
  struct List {
    explicit List(std::chrono::milliseconds d) : duration(d) {
      head.prev_ = &head;
      head.next_ = &head;
    }
    std::chrono::milliseconds duration;
    Deadline head;
  };

  void shutdown() override;
  void Link(Deadline& d, std::chrono::milliseconds duration,
            const boost::asio::any_io_executor& ex);
  void Unlink(Deadline& d);
  void Arm(Clock::time_point at);
  void Sweep();

  std::vector<std::unique_ptr<List>> lists_;
  std::optional<boost::asio::steady_timer> timer_;
  Clock::time_point armed_at_ = Clock::time_point::max();
  uint64_t generation_ = 0;  // of the timer's current wait
  size_t size_ = 0;
  bool shut_ = false;
};

}  // namespace vantrell::platform::httpserve
