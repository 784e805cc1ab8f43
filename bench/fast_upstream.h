// A fast loopback upstream for the benchmarks that put load through the proxy.
#pragma once

#include <array>
#include <boost/asio.hpp>
#include <cstdint>
#include <string>
#include <thread>
#include <algorithm>
#include <vector>

namespace vantrell::bench {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// GET /size/N answers N bytes; POST /up reads the body (Content-Length) and answers its size.
class FastUpstream {
 public:
  explicit FastUpstream(uint16_t port = 0, int threads = 2) : acceptor_(io_) {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen(4096);
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, Accept(), asio::detached);
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~FastUpstream() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  uint16_t port() const { return port_; }

 private:
  asio::awaitable<void> Accept() {
    for (;;) {
      auto [ec, s] = co_await acceptor_.async_accept(asio::make_strand(io_),
                                                     asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      s.set_option(tcp::no_delay(true));
      asio::co_spawn(s.get_executor(), Serve(tcp::socket(std::move(s))), asio::detached);
    }
  }
  static asio::awaitable<void> Serve(tcp::socket s) {
    std::string buf;
    std::string chunk(256 * 1024, 'x');
    char tmp[16384];
    for (;;) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        auto [ec, n] =
            co_await s.async_read_some(asio::buffer(tmp), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        buf.append(tmp, n);
      }
      std::string head = buf.substr(0, end + 4);
      buf.erase(0, end + 4);
      size_t body = 0;
      if (auto p = head.find("Content-Length: "); p != std::string::npos) {
        body = std::stoull(head.substr(p + 16));
      }
      size_t got = std::min(body, buf.size());
      buf.erase(0, got);
      while (got < body) {
        size_t want = std::min(sizeof tmp, body - got);
        auto [ec, n] = co_await s.async_read_some(asio::buffer(tmp, want),
                                                  asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        got += n;
      }
      size_t size = 0;
      std::string reply_body;
      size_t sp = head.find(' ');
      std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
      if (size_t q = path.find("/size/"); q != std::string::npos) {
        size = std::stoull(path.substr(q + 6));
      } else {
        reply_body = std::to_string(got);
      }
      std::string out =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
          std::to_string(reply_body.empty() ? size : reply_body.size()) + "\r\n\r\n";
      if (!reply_body.empty()) {
        out += reply_body;
        size = 0;
      }
      size_t first = std::min(size, chunk.size());
      std::array<asio::const_buffer, 2> bufs{asio::buffer(out), asio::buffer(chunk.data(), first)};
      auto [ec, n] = co_await asio::async_write(s, bufs, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      size -= first;
      while (size > 0) {
        size_t k = std::min(size, chunk.size());
        auto [wec, wn] = co_await asio::async_write(s, asio::buffer(chunk.data(), k),
                                                    asio::as_tuple(asio::use_awaitable));
        if (wec) co_return;
        size -= k;
      }
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::vector<std::thread> threads_;
};

// Reads one response with a Content-Length; returns the body size or -1.
template <class Stream>
long ReadResponse(Stream& s, std::string& pending) {
  char tmp[65536];
  size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    boost::system::error_code ec;
    size_t n = s.read_some(asio::buffer(tmp), ec);
    if (ec) return -1;
    pending.append(tmp, n);
  }
  size_t cl = 0;
  if (auto p = pending.find("Content-Length: "); p != std::string::npos && p < end) {
    cl = std::stoull(pending.substr(p + 16));
  }
  size_t have = pending.size() - end - 4;
  if (have >= cl) {
    pending.erase(0, end + 4 + cl);
    return static_cast<long>(cl);
  }
  pending.clear();
  size_t left = cl - have;
  while (left > 0) {
    boost::system::error_code ec;
    size_t n = s.read_some(asio::buffer(tmp, std::min(sizeof tmp, left)), ec);
    if (ec) return -1;
    left -= n;
  }
  return static_cast<long>(cl);
}

}  // namespace vantrell::bench
