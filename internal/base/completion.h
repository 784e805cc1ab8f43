// Awaiting work that finishes on another thread (a signing thread, a name lookup, a file
// writer) from a coroutine of an engine. The coroutine waits on a timer of its own
// executor; the finishing side posts the value into that executor, unless the coroutine is
// gone by then (it took another value, or was destroyed with its I/O context). Once it is
// gone, nothing of Asio is touched from the other side, so a late answer after the engine
// stopped is simply dropped.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "internal/base/error.h"
#include "internal/base/worker_pool.h"

namespace vantrell::base {

namespace completion_detail {

namespace asio = boost::asio;

template <typename T>
struct State {
  enum class Phase { kStarting, kWaiting, kGone };
  std::mutex mu;
  Phase phase = Phase::kStarting;
  bool delivered = false;
  std::optional<T> early;  // a value given before the coroutine began to wait
  asio::any_io_executor executor;
  asio::steady_timer* timer = nullptr;  // the waiting coroutine's, while kWaiting
  std::optional<T>* slot = nullptr;
};

// Marks the state gone when the waiting coroutine's frame ends, however it ends.
template <typename T>
struct Leave {
  std::shared_ptr<State<T>> state;
  ~Leave() {
    std::lock_guard lock(state->mu);
    state->phase = State<T>::Phase::kGone;
  }
};

}  // namespace completion_detail

// The finishing side's handle: copyable, callable from any thread; only the first value
// counts.
template <typename T>
class Completer {
 public:
  explicit Completer(std::shared_ptr<completion_detail::State<T>> state)
      : state_(std::move(state)) {}

  void operator()(T value) const {
    using Phase = typename completion_detail::State<T>::Phase;
    auto s = state_;
    std::lock_guard lock(s->mu);
    if (s->delivered || s->phase == Phase::kGone) return;
    s->delivered = true;
    if (s->phase == Phase::kStarting) {
      s->early = std::move(value);
      return;
    }
    boost::asio::post(s->executor, [s, v = std::move(value)]() mutable {
      std::lock_guard inner(s->mu);
      if (s->phase != Phase::kWaiting) return;
      *s->slot = std::move(v);
      s->timer->cancel();
    });
  }

  // False once a value was given or the waiting coroutine is gone: work not yet started may
  // be skipped.
  bool Wanted() const {
    std::lock_guard lock(state_->mu);
    return !state_->delivered && state_->phase != completion_detail::State<T>::Phase::kGone;
  }

 private:
  std::shared_ptr<completion_detail::State<T>> state_;
};

// Calls `start` with a Completer<T> and waits until it is called (from `start` itself or
// from any thread later). `start` must see to it that the completer is called in the end:
// the coroutine waits for nothing else.
template <typename T, typename Start>
boost::asio::awaitable<T> AwaitCompletion(Start start) {
  namespace asio = boost::asio;
  using State = completion_detail::State<T>;
  auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<State>();
  asio::steady_timer timer(executor, asio::steady_timer::time_point::max());
  std::optional<T> slot;
  start(Completer<T>(state));
  {
    std::lock_guard lock(state->mu);
    if (state->early) {
      slot = std::move(state->early);
      state->phase = State::Phase::kGone;
    } else {
      state->phase = State::Phase::kWaiting;
      state->executor = executor;
      state->timer = &timer;
      state->slot = &slot;
    }
  }
  completion_detail::Leave<T> leave{state};
  while (!slot) {
    auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(wait);
  }
  co_return std::move(*slot);
}

// Runs `job` (copyable, returning T) on `pool` and waits for its value; a pool that no longer
// takes jobs gives `refused`. A job whose coroutine is gone by its turn is skipped.
template <typename T, typename Job>
boost::asio::awaitable<T> OnPool(WorkerPool& pool, Job job, T refused) {
  auto wait = AwaitCompletion<T>([&pool, &job, &refused](Completer<T> done) {
    const bool queued = pool.Submit([done, job = std::move(job)]() mutable {
      if (done.Wanted()) done(job());
    });
    if (!queued) done(std::move(refused));
  });
  co_return co_await std::move(wait);
}

// The next at most `n` bytes of `reader` (anything with `Result<size_t> Read(char*, size_t)`),
// read on `pool`; empty at its end. The reader is shared with the reading thread, which may
// outlive the waiting coroutine.
template <typename Reader>
boost::asio::awaitable<Result<std::string>> ReadOnPool(WorkerPool& pool,
                                                       std::shared_ptr<Reader> reader, size_t n,
                                                       Error refused) {
  using R = Result<std::string>;
  auto wait = OnPool<R>(
      pool,
      [reader = std::move(reader), n]() -> R {
        std::string chunk(n, '\0');
        VT_ASSIGN_OR_RETURN(size_t got, reader->Read(chunk.data(), n));
        chunk.resize(got);
        return chunk;
      },
      Fail(std::move(refused)));
  co_return co_await std::move(wait);
}

}  // namespace vantrell::base
