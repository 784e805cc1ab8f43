// The live connections of a server and its graceful stop. A connection registers when it is
// accepted and leaves when its coroutine ends; the registry holds it weakly, so that a
// connection's life stays its coroutine's. Stopping tells every connection to end gently (an
// idle one closes, one answering a request finishes it), waits for them within the grace,
// then forces the rest closed.
//
// A server may also hold a budget of connections, so that a flood of idle ones cannot take
// every descriptor of the process: at the budget the connections idle longest are closed to
// make room, and with none idle a new connection is refused at once.
//
// `Conn` gives `Executor()`, the executor of the thread that owns it; what is posted for it
// runs there; with a budget also `IdleSince()`, any thread's read of when it began waiting
// for a request (0 while it is busy).
#pragma once

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "internal/base/context.h"

namespace vantrell::platform::httpserve {

// The budget a server takes when none is set: `1/share` of the descriptors the process may
// open, less a reserve for the database, body files and the other listeners; at least 64.
inline size_t DefaultConnectionBudget(size_t limit, size_t share) {
  constexpr size_t kReserve = 512;
  constexpr size_t kLeast = 64;
  if (limit <= kReserve + kLeast * share) return kLeast;
  return std::max(kLeast, (std::min<size_t>(limit, size_t{1} << 24) - kReserve) / share);
}

// A time for `IdleSince`: never 0.
inline int64_t IdleStamp() {
  return std::max<int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count());
}

template <class Conn>
class Connections {
 public:
  using Clock = std::chrono::steady_clock;

  void Add(const std::shared_ptr<Conn>& c) {
    std::lock_guard lock(mu_);
    conns_[c.get()] = Entry{c, false};
  }
  void Remove(const Conn* c) {
    std::lock_guard lock(mu_);
    auto it = conns_.find(c);
    if (it != conns_.end()) {
      if (it->second.evicting) --evicting_;
      conns_.erase(it);
    }
    if (conns_.empty()) cv_.notify_all();
  }

  // At most `n` live connections from now on; 0: no bound.
  void SetBudget(size_t n) {
    std::lock_guard lock(mu_);
    budget_ = n;
  }
  // Whether a connection just accepted may be served. Below the budget it may. At the
  // budget, the connections idle longest are handed to `evict` on their own threads (a
  // batch of them, so that a burst does not look through every connection each time; a
  // connection that became busy meanwhile is left alone by `evict`), and it may. With no
  // connection idle it may not: the caller closes it at once.
  bool Admit(void (*evict)(Conn&)) {
    std::vector<std::shared_ptr<Conn>> chosen;
    {
      std::lock_guard lock(mu_);
      if (budget_ == 0 || conns_.size() - evicting_ < budget_) return true;
      std::vector<std::pair<int64_t, Entry*>> idle;
      for (auto& [p, e] : conns_) {
        if (e.evicting) continue;
        auto c = e.conn.lock();
        if (!c) continue;
        if (int64_t since = c->IdleSince(); since > 0) idle.emplace_back(since, &e);
      }
      if (idle.empty()) return false;
      const size_t batch = std::min(idle.size(), std::max<size_t>(1, budget_ / 64));
      std::nth_element(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(batch - 1),
                       idle.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (size_t i = 0; i < batch; ++i) {
        if (auto c = idle[i].second->conn.lock()) {
          idle[i].second->evicting = true;
          ++evicting_;
          chosen.push_back(std::move(c));
        }
      }
    }
    for (auto& c : chosen) {
      boost::asio::post(c->Executor(), [c, evict] { evict(*c); });
    }
    return true;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    conns_.clear();
    evicting_ = 0;
  }

  // Runs `fn` for every live connection on its own thread.
  void Post(void (*fn)(Conn&)) {
    std::vector<std::shared_ptr<Conn>> list;
    {
      std::lock_guard lock(mu_);
      for (auto& [p, e] : conns_) {
        if (auto c = e.conn.lock()) list.push_back(std::move(c));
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
  struct Entry {
    std::weak_ptr<Conn> conn;
    bool evicting = false;  // told to close to make room
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_map<const Conn*, Entry> conns_;
  size_t budget_ = 0;
  size_t evicting_ = 0;
};

}  // namespace vantrell::platform::httpserve
