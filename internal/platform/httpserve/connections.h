// The live connections of a server and its graceful stop. A connection registers when it is
// accepted and leaves when its coroutine ends; the registry holds it weakly, so that a
// connection's life stays its coroutine's. Stopping tells every connection to end gently (an
// idle one closes, one answering a request finishes it), waits for them within the grace,
// then forces the rest closed.
//
// `Conn` gives `Executor()`, the executor of the thread that owns it; what is posted for it
// runs there.
#pragma once

#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "internal/base/context.h"

namespace vantrell::platform::httpserve {

template <class Conn>
class Connections {
 public:
  using Clock = std::chrono::steady_clock;

  void Add(const std::shared_ptr<Conn>& c) {
    std::lock_guard lock(mu_);
    conns_[c.get()] = c;
  }
  void Remove(const Conn* c) {
    std::lock_guard lock(mu_);
    conns_.erase(c);
    if (conns_.empty()) cv_.notify_all();
  }
  void Clear() {
    std::lock_guard lock(mu_);
    conns_.clear();
  }

  // Runs `fn` for every live connection on its own thread.
  void Post(void (*fn)(Conn&)) {
    std::vector<std::shared_ptr<Conn>> list;
    {
      std::lock_guard lock(mu_);
      for (auto& [p, weak] : conns_) {
        if (auto c = weak.lock()) list.push_back(std::move(c));
      }
    }
    for (auto& c : list) {
      boost::asio::post(c->Executor(), [c, fn] { fn(*c); });
    }
  }

  // Waits until every connection has left (true), `until` passes or `ctx` is done.
  bool WaitEmpty(const base::Context& ctx, Clock::time_point until) {
    std::unique_lock lock(mu_);
    while (!conns_.empty()) {
      if (Clock::now() >= until || ctx.Done()) return false;
      // A bounded wait: the context's end is not signalled here.
      cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }

  // `gentle` on every connection, a wait until `until` (or `ctx`'s end), then `force` on
  // those left and a wait of at most `after` for them to leave. True when all left in time
  // without force.
  bool Stop(void (*gentle)(Conn&), void (*force)(Conn&), const base::Context& ctx,
            Clock::time_point until, std::chrono::milliseconds after) {
    Post(gentle);
    if (WaitEmpty(ctx, until)) return true;
    Post(force);
    WaitEmpty(base::Context::Background(), Clock::now() + after);
    return false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_map<const Conn*, std::weak_ptr<Conn>> conns_;
};

}  // namespace vantrell::platform::httpserve
