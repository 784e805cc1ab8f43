#include "internal/proxy/upstream_pool.h"

#include <sys/socket.h>

#include <cerrno>

namespace vantrell::proxy {

namespace {
constexpr size_t kMaxIdlePerHost = 16;
}  // namespace

std::unique_ptr<UpstreamConn> Pool::Take(const std::string& key) {
  std::vector<std::unique_ptr<UpstreamConn>> stale;
  std::unique_ptr<UpstreamConn> out;
  {
    std::lock_guard lock(mu_);
    auto it = conns_.find(key);
    if (it == conns_.end()) return nullptr;
    auto& list = it->second;
    auto now = std::chrono::steady_clock::now();
    while (!list.empty()) {
      auto c = std::move(list.back());
      list.pop_back();
      --total_;
      if (now - c->idle_since < idle_ && Alive(*c)) {
        out = std::move(c);
        break;
      }
      stale.push_back(std::move(c));
    }
    if (list.empty()) conns_.erase(it);
  }
  if (out) out->reused = true;
  return out;
}

void Pool::Put(std::unique_ptr<UpstreamConn> c) {
  std::unique_ptr<UpstreamConn> evicted;
  std::lock_guard lock(mu_);
  if (closed_) return;
  auto& list = conns_[c->key];
  if (list.size() >= kMaxIdlePerHost) return;
  c->idle_since = std::chrono::steady_clock::now();
  list.push_back(std::move(c));
  ++total_;
  if (total_ > max_total_) {
    // Evict the connection idle the longest.
    std::string oldest_key;
    std::chrono::steady_clock::time_point oldest = std::chrono::steady_clock::time_point::max();
    for (auto& [k, l] : conns_) {
      if (!l.empty() && l.front()->idle_since < oldest) {
        oldest = l.front()->idle_since;
        oldest_key = k;
      }
    }
    auto it = conns_.find(oldest_key);
    evicted = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) conns_.erase(it);
    --total_;
  }
}

void Pool::Sweep() {
  std::vector<std::unique_ptr<UpstreamConn>> stale;
  std::lock_guard lock(mu_);
  auto now = std::chrono::steady_clock::now();
  for (auto it = conns_.begin(); it != conns_.end();) {
    auto& list = it->second;
    while (!list.empty() && now - list.front()->idle_since >= idle_) {
      stale.push_back(std::move(list.front()));
      list.pop_front();
      --total_;
    }
    it = list.empty() ? conns_.erase(it) : std::next(it);
  }
}

void Pool::CloseAll(bool for_good) {
  std::lock_guard lock(mu_);
  conns_.clear();
  total_ = 0;
  closed_ = for_good;
}

size_t Pool::Size() {
  std::lock_guard lock(mu_);
  return total_;
}

bool Pool::Alive(UpstreamConn& c) {
  if (c.buf.size() > 0) return false;
  char b;
  ssize_t r = ::recv(c.stream->Socket().native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (r == 0) return false;
  if (r > 0) return c.tls;
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

}  // namespace vantrell::proxy
