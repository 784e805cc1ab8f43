// Idle upstream connections kept for reuse, keyed by scheme and host:port: at most 16 per
// key and `max_total` in all (the one idle the longest goes first), each for the idle limit. A
// connection is handed out again only while its peer has not closed it and no stray bytes
// wait on it.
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

struct UpstreamConn {
  std::unique_ptr<io::ByteStream> stream;
  io::beast::flat_buffer buf{kMaxReadBuffer};
  std::string key;
  bool tls = false;
  bool reused = false;
  std::chrono::steady_clock::time_point idle_since{};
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
