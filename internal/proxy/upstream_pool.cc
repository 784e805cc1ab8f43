#include "internal/proxy/upstream_pool.h"

#include <sys/socket.h>

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/recycling_allocator.hpp>
#include <cerrno>
#include <vector>

namespace vantrell::proxy {

namespace {
constexpr size_t kMaxIdlePerHost = 16;
}  // namespace

std::unique_ptr<UpstreamConn> Pool::Pop(const std::string& key) {
  std::vector<std::unique_ptr<UpstreamConn>> stale;  // closed once the lock is released
  std::lock_guard lock(mu_);
  auto it = conns_.find(key);
  if (it == conns_.end()) return nullptr;
  auto& list = it->second;
  auto now = std::chrono::steady_clock::now();
  std::unique_ptr<UpstreamConn> out;
  while (!list.empty() && !out) {
    auto c = std::move(list.back());
    list.pop_back();
    --total_;
    c->watch->pool = nullptr;
    c->watch->state = IdleWatch::State::kTaken;
    if (now - c->idle_since < idle_) {
      out = std::move(c);
    } else {
      stale.push_back(std::move(c));
    }
  }
  // A key's list stays when it empties, as its connection usually comes back before long:
  // making it again would cost its key and its deque each time. Sweep drops empty lists.
  return out;
}

std::unique_ptr<UpstreamConn> Pool::Take(const std::string& key) {
  for (;;) {
    std::unique_ptr<UpstreamConn> c = Pop(key);
    if (!c) return nullptr;
    // The pending read ends as cancelled; the next request's reads queue behind it.
    io::error_code ec;
    c->stream->Socket().cancel(ec);
    if (c->probe && !Alive(*c)) continue;
    c->reused = true;
    return c;
  }
}

void Pool::Put(std::unique_ptr<UpstreamConn> c) {
  std::unique_ptr<UpstreamConn> evicted;  // closed once the lock is released
  if (!c->watch) c->watch = std::make_shared<IdleWatch>();
  c->watch->poisoned = false;
  c->watch->conn = c.get();
  Watch(*c);
  std::lock_guard lock(mu_);
  if (closed_) return;
  auto& list = conns_[c->key];
  if (list.size() >= kMaxIdlePerHost) return;
  c->idle_since = std::chrono::steady_clock::now();
  c->watch->pool = this;
  c->watch->state = IdleWatch::State::kPooled;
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

void Pool::Retire(UpstreamConn& c) {
  std::unique_ptr<UpstreamConn> gone;  // closed once the lock is released
  std::lock_guard lock(mu_);
  auto it = conns_.find(c.key);
  if (it == conns_.end()) return;
  auto& list = it->second;
  for (auto i = list.begin(); i != list.end(); ++i) {
    if (i->get() == &c) {
      gone = std::move(*i);
      list.erase(i);
      --total_;
      break;
    }
  }
  if (list.empty()) conns_.erase(it);
}

void Pool::Watch(UpstreamConn& c) {
  namespace asio = io::asio;
  std::shared_ptr<IdleWatch> w = c.watch;
  ++w->pending;
  // A plain stream passes the handler to its socket, whose read then takes its memory from
  // the thread's recycled blocks.
  c.stream->async_read_some(
      asio::buffer(&w->byte, 1),
      asio::bind_allocator(asio::recycling_allocator<void>(),
                           [w](const io::error_code& ec, size_t) { OnIdleRead(*w, ec); }));
}

void Pool::OnIdleRead(IdleWatch& w, const io::error_code& ec) {
  // The stream of a connection dropped while this read was pending goes with the last read.
  std::unique_ptr<io::ByteStream> dropped;
  if (--w.pending == 0) dropped = std::move(w.keep);
  // Cancelled: taken for reuse, or closed.
  if (ec == io::asio::error::operation_aborted) return;
  // Bytes, an end of file or a failure: the connection can carry no further request.
  switch (w.state) {
    case IdleWatch::State::kPooled:
      w.pool->Retire(*w.conn);
      break;
    case IdleWatch::State::kTaken: {
      // Already handed out: whatever the new request reads on it cannot be trusted.
      w.poisoned = true;
      io::error_code e;
      w.conn->stream->Socket().close(e);
      break;
    }
    case IdleWatch::State::kGone:
      break;
  }
}

void Pool::Sweep() {
  std::vector<std::unique_ptr<UpstreamConn>> stale;  // closed once the lock is released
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
  std::unordered_map<std::string, std::deque<std::unique_ptr<UpstreamConn>>> gone;
  std::lock_guard lock(mu_);
  gone.swap(conns_);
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
