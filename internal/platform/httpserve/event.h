// One-shot signals of a connection's coroutines: an event they can wait for, and the
// interrupt that ends one request's right to wait (the client went away, the server stops).
// Everything here lives on one connection's thread.
#pragma once

#include <boost/asio.hpp>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "internal/platform/httpserve/deadline.h"
#include "internal/platform/httpserve/stream.h"

namespace vantrell::platform::httpserve {

// A flag that coroutines of one strand can wait for.
class Event {
 public:
  explicit Event(const asio::any_io_executor& ex)
      : timer_(ex, asio::steady_timer::time_point::max()) {}
  void Set() {
    set_ = true;
    timer_.cancel();
  }
  bool IsSet() const { return set_; }
  asio::awaitable<void> Wait() {
    while (!set_) {
      auto [ec] = co_await timer_.async_wait(kUse);
      (void)ec;
    }
  }
  // True when set, false when `d` passed first.
  asio::awaitable<bool> WaitFor(Millis d) {
    bool timed_out = false;
    Deadline dl(timer_.get_executor(), d, [this, &timed_out] {
      timed_out = true;
      timer_.cancel();
    });
    while (!set_ && !timed_out) {
      auto [ec] = co_await timer_.async_wait(kUse);
      (void)ec;
    }
    co_return set_;
  }

 private:
  asio::steady_timer timer_;
  bool set_ = false;
};

// The end of one request's right to wait: the client went away or the proxy stops. Hooks
// registered while a wait is in progress make that wait return.
class Interrupt {
 public:
  class Hook {
   public:
    Hook() = default;
    Hook(Interrupt* in, uint64_t id) : in_(in), id_(id) {}
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;
    Hook(Hook&& o) noexcept : in_(std::exchange(o.in_, nullptr)), id_(o.id_) {}
    Hook& operator=(Hook&& o) noexcept {
      if (this != &o) {
        Reset();
        in_ = std::exchange(o.in_, nullptr);
        id_ = o.id_;
      }
      return *this;
    }
    ~Hook() { Reset(); }
    void Reset() {
      if (in_ != nullptr) in_->Remove(id_);
      in_ = nullptr;
    }

   private:
    Interrupt* in_ = nullptr;
    uint64_t id_ = 0;
  };

  bool Fired() const { return fired_; }
  void Fire() {
    if (fired_) return;
    fired_ = true;
    auto hooks = hooks_;
    for (auto& [id, fn] : hooks) fn();
  }
  // Runs `fn` when the interrupt fires (at once when it already has).
  [[nodiscard]] Hook OnFire(std::function<void()> fn) {
    if (fired_) {
      fn();
      return {};
    }
    uint64_t id = ++next_;
    hooks_.emplace_back(id, std::move(fn));
    return Hook(this, id);
  }

 private:
  void Remove(uint64_t id) {
    for (auto it = hooks_.begin(); it != hooks_.end(); ++it) {
      if (it->first == id) {
        hooks_.erase(it);
        return;
      }
    }
  }
  bool fired_ = false;
  uint64_t next_ = 0;
  std::vector<std::pair<uint64_t, std::function<void()>>> hooks_;
};

}  // namespace vantrell::platform::httpserve
