// Cancellation and deadlines for blocking work.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "internal/base/error.h"

namespace vantrell::base {

inline const Error ErrCanceled = Error::Sentinel("context canceled");
inline const Error ErrDeadlineExceeded = Error::Sentinel("context deadline exceeded");

using Clock = std::chrono::steady_clock;
using CancelFunc = std::function<void()>;

// A Context is a cheap, copyable handle. A context is done when it is cancelled, when its
// deadline passes or when its parent is done; once done it stays done with one error.
class Context {
 public:
  // The same as Background(), so that a context can be a member assigned later.
  Context();
  // The root: never done, no deadline, no values.
  static Context Background();
  // A child that is also done when `cancel` is called (idempotent, thread safe).
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  // A child with a deadline (the earlier of the parent's and this one).
  static std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point at);
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration d);
  // Keeps the parent's values, drops its cancellation and deadline.
  static Context WithoutCancel(const Context& parent);
  // A child carrying one more value under `key` (compared by address).
  static Context WithValue(const Context& parent, const void* key, std::any value);

  bool Done() const;
  // Ok while not done; ErrCanceled or ErrDeadlineExceeded once done.
  Status Err() const;
  std::optional<Clock::time_point> Deadline() const;
  // The value stored under `key` by this context or an ancestor, or nullptr. The pointer
  // stays valid while this context (or a copy) lives.
  const std::any* Value(const void* key) const;

  // Blocks until done; returns the error.
  Error Wait() const;
  // Blocks until done or until `d` passed. True when the context is done.
  bool WaitFor(Clock::duration d) const;
  // Sleeps `d` unless the context ends first: Ok after the full sleep, else the context's error.
  Status Sleep(Clock::duration d) const;

  // Registration of a function called once when the context becomes done (at once, on the
  // calling thread, when it already is). It runs on the thread that ends the context (the
  // caller of a cancel function, or the shared deadline thread), so it must be short. The
  // registration keeps the context alive. Destroying the handle unregisters it; after the
  // handle's destructor returns the function is not running and will not run.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    ~Registration();
    void Reset();

   private:
    friend class Context;
    struct Impl;
    std::shared_ptr<Impl> impl_;
  };
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;

  struct State;  // implementation detail

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace vantrell::base
