// A small HTTP/1.1 server on loopback for tests of the programs' HTTP clients: one thread per
// connection, a fixed set of paths (listed above the class), every request recorded.
#pragma once

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <zlib.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vantrell::testing {

namespace upstream_detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
}  // namespace upstream_detail

// One gzip stream of `data`.
inline std::string Gzip(std::string_view data) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

using namespace upstream_detail;

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> fields;  // as received
  std::string body;
  std::string Header(std::string_view name) const {
    for (const auto& [n, v] : fields) {
      if (beast::iequals(n, name)) return v;
    }
    return "";
  }
  bool Has(std::string_view name) const {
    for (const auto& [n, v] : fields) {
      if (beast::iequals(n, name)) return true;
    }
    return false;
  }
};

// The local upstream (upstream.cc). Paths:
//   /echo           200 with the received head and body as text
//   /hello          200 "hello"
//   /status/N       status N (written raw, so any number works)
//   /nolen          200 without a length, ended by closing the connection
//   /gzip           gzip of "привет" with Content-Encoding: gzip
//   /big/N          N bytes of 'x'
//   /reject-early   413 before reading the body, then close
//   /slow/MS        "slow" after MS milliseconds
//   /closeidle      200 "ok", then the connection is closed 30 ms later
//   /dropnext       200 "ok"; the next request on the connection is dropped unanswered
//   /ws             101, then every byte echoed
//   /chunked        "abc" in two chunks
//   /cut            declares 100 bytes, sends 5 and closes
//   /interim        103 Early Hints, then 200 "final"
//   /hop/N          302 to /hop/N-1 ("/hop/0" answers 200 "done")
//   /found          302 to /hello with the body "moved"
//   /to-ftp         302 to ftp://h/
//   /goto?URL       307 to URL (the query decoded; a trailing "=" of a bare name dropped)
//   /stall          declares 100 bytes, sends 5 and waits until the server stops
//   /hold/N         status N once Release was called (nothing when the server stops first)
//   /endless-head   a head that never ends (header lines until the client gives up)
// The server listens on 127.0.0.1, or on the loopback address given.
class Upstream {
 public:
  // Listens and starts accepting; the server stops with the object.
  explicit Upstream(SSL_CTX* tls = nullptr, std::string address = "127.0.0.1");
  ~Upstream();
  int port() const { return port_; }
  std::string Base(std::string_view scheme = "http") const {
    std::string host = address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
    return std::string(scheme) + "://" + host + ":" + std::to_string(port_);
  }
  int Connections() const { return connections_; }
  std::vector<ReceivedRequest> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Waits (bounded) until `n` requests have arrived; false when the limit passed first.
  bool WaitForRequests(size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
  }
  // Waits (bounded) until `n` connections have been closed by this side.
  bool WaitForClosed(int n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return closed_ >= n; });
  }
  // Lets every held request, and those that come later, have its answer.
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  ReceivedRequest Last() {
    std::lock_guard lock(mu_);
    return requests_.empty() ? ReceivedRequest{} : requests_.back();
  }

 private:
  void AcceptLoop();
  void Serve(tcp::socket s);
  void ServeOn(tcp::socket& s);
  template <class Stream>
  static void WriteRaw(Stream& s, std::string_view data);
  template <class Stream>
  void ServeStream(Stream& s);
  template <class Stream>
  static void Reply(Stream& s, int status, std::string_view body, std::string_view extra);
  static std::string GzipPrivet();
  void Record(ReceivedRequest r);

  SSL_CTX* tls_;
  std::string address_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  bool released_ = false;  // guarded by mu_
  std::atomic<int> connections_{0};
  std::thread accept_thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  int closed_ = 0;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::vector<ReceivedRequest> requests_;
};

}  // namespace vantrell::testing
