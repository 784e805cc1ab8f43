// Idle upstream connections kept for reuse, keyed by scheme and host:port: at most 16 per
// key and `max_total` in all (the one idle the longest goes first), each for the idle limit.
//
// Every pooled connection keeps a one-byte read pending: whatever arrives while it is idle
// (stray bytes, the peer's end of file, a failure) retires it there and then, so handing it
// out again costs no system call. Taking a connection cancels its pending read. Should
// something have arrived just before, whose completion still waits its turn, the
// connection is marked poisoned and closed when that completion runs, before any answer read
// on it can be taken for the new request's (the completion is queued ahead of them).
// Connections whose last answer had no body by rule (HEAD, 204, 304) are also probed when
// taken, as an upstream that sends such a body anyway does so right behind the head.
//
// A pool is used on the one thread that runs its connections' I/O; Close it after that
// thread has stopped running them.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "internal/proxy/framing.h"
#include "internal/proxy/io.h"

namespace vantrell::proxy {

class Pool;
struct UpstreamConn;

// The pending read of a pooled connection and where the connection is.
struct IdleWatch {
  enum class State { kPooled, kTaken, kGone };
  State state = State::kGone;
  bool poisoned = false;  // something arrived after it was handed out
  char byte = 0;
  Pool* pool = nullptr;  // while pooled
  UpstreamConn* conn = nullptr;
  // Reads started and not yet completed. A connection dropped meanwhile leaves its stream
  // here until the last of them has completed: a TLS read goes on using the stream's state
  // after its socket is closed.
  int pending = 0;
  std::unique_ptr<io::ByteStream> keep;
};

struct UpstreamConn {
  UpstreamConn() = default;
  UpstreamConn(const UpstreamConn&) = delete;
  UpstreamConn& operator=(const UpstreamConn&) = delete;
  ~UpstreamConn() {
    if (watch) {
      watch->state = IdleWatch::State::kGone;
      watch->conn = nullptr;
      watch->pool = nullptr;
      if (watch->pending > 0 && stream) {
        io::error_code ec;
        stream->Socket().close(ec);  // ends the pending read
        watch->keep = std::move(stream);
      }
    }
  }
  // Whether bytes or an end of file reached the idle read after the connection was handed
  // out: its stream can no longer be trusted.
  bool Poisoned() const { return watch && watch->poisoned; }

  std::unique_ptr<io::ByteStream> stream;
  io::beast::flat_buffer buf{kMaxReadBuffer};
  std::string key;
  bool tls = false;
  bool reused = false;
  bool probe = false;  // the last answer had no body by rule: checked for stray bytes on reuse
  std::chrono::steady_clock::time_point idle_since{};
  std::shared_ptr<IdleWatch> watch;  // shared with the pending read's completion
};

class Pool {
 public:
  explicit Pool(io::Millis idle, size_t max_total = 256) : idle_(idle), max_total_(max_total) {}

  // A live idle connection for `key`, marked reused, or null.
  std::unique_ptr<UpstreamConn> Take(const std::string& key);
  // Keeps `c` (dropped when the pool is closed or the key is full).
  void Put(std::unique_ptr<UpstreamConn> c);
  // Closes the connections idle past the limit.
  void Sweep();
  // Closes every idle connection; `for_good` refuses new ones from then on.
  void CloseAll(bool for_good);
  size_t Size();

 private:
  // The newest connection of `key` idle under the limit, out of the pool; older ones past
  // the limit are closed on the way.
  std::unique_ptr<UpstreamConn> Pop(const std::string& key);
  // Takes `c` out of the pool and closes it.
  void Retire(UpstreamConn& c);
  // Starts the pending read of a connection about to be pooled.
  static void Watch(UpstreamConn& c);
  static void OnIdleRead(IdleWatch& w, const io::error_code& ec);
  // A peer that closed leaves an end of file to read; stray bytes on a plain connection
  // mean it cannot carry a new request.
  static bool Alive(UpstreamConn& c);

  io::Millis idle_;
  size_t max_total_;
  std::mutex mu_;
  std::unordered_map<std::string, std::deque<std::unique_ptr<UpstreamConn>>> conns_;
  size_t total_ = 0;
  bool closed_ = false;
};

}  // namespace vantrell::proxy
