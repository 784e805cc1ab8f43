// Asio building blocks of the proxy engine: a type-erased byte stream that Beast can parse
// from (plain or TLS, client or upstream), one-shot events and the interrupt of one request,
// with the deadlines of deadline.h. Everything here lives on one connection's strand.
//
// Only the engine's own files include this header.
#pragma once

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/proxy/deadline.h"

namespace vantrell::proxy::io {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Millis = std::chrono::milliseconds;

inline constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

using IoHandler = asio::any_completion_handler<void(error_code, std::size_t)>;

// Up to four buffers of one gather write.
struct ConstBufs {
  std::array<asio::const_buffer, 4> b{};
  size_t n = 0;
  const asio::const_buffer* begin() const { return b.data(); }
  const asio::const_buffer* end() const { return b.data() + n; }
  void Add(asio::const_buffer x) {
    if (x.size() > 0 && n < b.size()) b[n++] = x;
  }
  size_t Size() const {
    size_t s = 0;
    for (size_t i = 0; i < n; ++i) s += b[i].size();
    return s;
  }
};

// A byte stream behind a virtual interface, usable as a Beast AsyncReadStream and
// AsyncWriteStream. Reads fill the first non-empty buffer only, writes take up to four.
class ByteStream {
 public:
  using executor_type = asio::any_io_executor;
  virtual ~ByteStream() = default;
  virtual executor_type get_executor() = 0;
  // The TCP socket at the bottom.
  virtual tcp::socket& Socket() = 0;

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    asio::mutable_buffer first;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      asio::mutable_buffer b(*it);
      if (b.size() > 0) {
        first = b;
        break;
      }
    }
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, asio::mutable_buffer b) { DoRead(b, IoHandler(std::move(handler))); },
        token, first);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    ConstBufs bufs;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      bufs.Add(asio::const_buffer(*it));
    }
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const ConstBufs& b) { DoWrite(b, IoHandler(std::move(handler))); },
        token, bufs);
  }

 protected:
  virtual void DoRead(asio::mutable_buffer b, IoHandler h) = 0;
  virtual void DoWrite(const ConstBufs& b, IoHandler h) = 0;
};

template <class S>
class StreamOf final : public ByteStream {
 public:
  template <class... A>
  explicit StreamOf(A&&... a) : s_(std::forward<A>(a)...) {}
  S& Inner() { return s_; }
  executor_type get_executor() override { return s_.get_executor(); }
  tcp::socket& Socket() override { return beast::get_lowest_layer(s_); }

 protected:
  void DoRead(asio::mutable_buffer b, IoHandler h) override { s_.async_read_some(b, std::move(h)); }
  void DoWrite(const ConstBufs& b, IoHandler h) override { s_.async_write_some(b, std::move(h)); }

 private:
  S s_;
};

// A socket whose first reads take bytes that were received before it was handed over.
class PrefixedSocket {
 public:
  using executor_type = tcp::socket::executor_type;
  using lowest_layer_type = tcp::socket::lowest_layer_type;
  using next_layer_type = tcp::socket;

  explicit PrefixedSocket(tcp::socket s) : s_(std::move(s)) {}
  executor_type get_executor() { return s_.get_executor(); }
  lowest_layer_type& lowest_layer() { return s_.lowest_layer(); }
  const lowest_layer_type& lowest_layer() const { return s_.lowest_layer(); }
  tcp::socket& next_layer() { return s_; }
  void SetPrefix(std::string bytes) {
    prefix_ = std::move(bytes);
    pos_ = 0;
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          if (pos_ >= prefix_.size()) {
            s_.async_read_some(b, std::move(handler));
            return;
          }
          size_t n =
              asio::buffer_copy(b, asio::buffer(prefix_.data() + pos_, prefix_.size() - pos_));
          pos_ += n;
          if (pos_ >= prefix_.size()) {
            prefix_.clear();
            pos_ = 0;
          }
          asio::post(s_.get_executor(),
                     beast::bind_front_handler(std::move(handler), error_code{}, n));
        },
        token, buffers);
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return s_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  tcp::socket s_;
  std::string prefix_;
  size_t pos_ = 0;
};

using PlainStream = StreamOf<tcp::socket>;
using TlsStream = StreamOf<ssl::stream<tcp::socket>>;
// The client side of an intercepted tunnel: bytes the client sent before the TLS server
// started are read first.
using TunnelStream = StreamOf<ssl::stream<PrefixedSocket>>;

// A flag that coroutines of one strand can wait for.
class Event {
 public:
  explicit Event(const asio::any_io_executor& ex)
      : timer_(ex, asio::steady_timer::time_point::max()) {}
  void Set() {
    set_ = true;
    timer_.cancel();
  }
  bool IsSet() const { return set_; }
  asio::awaitable<void> Wait() {
    while (!set_) {
      auto [ec] = co_await timer_.async_wait(kUse);
      (void)ec;
    }
  }
  // True when set, false when `d` passed first.
  asio::awaitable<bool> WaitFor(Millis d) {
    bool timed_out = false;
    Deadline dl(timer_.get_executor(), d, [this, &timed_out] {
      timed_out = true;
      timer_.cancel();
    });
    while (!set_ && !timed_out) {
      auto [ec] = co_await timer_.async_wait(kUse);
      (void)ec;
    }
    co_return set_;
  }

 private:
  asio::steady_timer timer_;
  bool set_ = false;
};

// The end of one request's right to wait: the client went away or the proxy stops. Hooks
// registered while a wait is in progress make that wait return.
class Interrupt {
 public:
  class Hook {
   public:
    Hook() = default;
    Hook(Interrupt* in, uint64_t id) : in_(in), id_(id) {}
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;
    Hook(Hook&& o) noexcept : in_(std::exchange(o.in_, nullptr)), id_(o.id_) {}
    Hook& operator=(Hook&& o) noexcept {
      if (this != &o) {
        Reset();
        in_ = std::exchange(o.in_, nullptr);
        id_ = o.id_;
      }
      return *this;
    }
    ~Hook() { Reset(); }
    void Reset() {
      if (in_ != nullptr) in_->Remove(id_);
      in_ = nullptr;
    }

   private:
    Interrupt* in_ = nullptr;
    uint64_t id_ = 0;
  };

  bool Fired() const { return fired_; }
  void Fire() {
    if (fired_) return;
    fired_ = true;
    auto hooks = hooks_;
    for (auto& [id, fn] : hooks) fn();
  }
  // Runs `fn` when the interrupt fires (at once when it already has).
  [[nodiscard]] Hook OnFire(std::function<void()> fn) {
    if (fired_) {
      fn();
      return {};
    }
    uint64_t id = ++next_;
    hooks_.emplace_back(id, std::move(fn));
    return Hook(this, id);
  }

 private:
  void Remove(uint64_t id) {
    for (auto it = hooks_.begin(); it != hooks_.end(); ++it) {
      if (it->first == id) {
        hooks_.erase(it);
        return;
      }
    }
  }
  bool fired_ = false;
  uint64_t next_ = 0;
  std::vector<std::pair<uint64_t, std::function<void()>>> hooks_;
};

// The text shown for an I/O error: the system's sentence for errno values, OpenSSL's reason
// for TLS errors, else Asio's message in lower case.
std::string ErrorCodeText(const error_code& ec);
// "ip:port" of an endpoint, IPv4-mapped addresses unmapped, IPv6 bracketed.
std::string JoinAddress(const tcp::endpoint& ep);
// TCP keep-alive probes after `seconds` idle, then every `seconds`.
void SetKeepAlive(tcp::socket& s, int seconds);

// Writes everything; returns the error and the bytes written.
inline asio::awaitable<std::pair<error_code, size_t>> WriteAll(ByteStream& s, ConstBufs bufs) {
  auto [ec, n] = co_await asio::async_write(s, bufs, kUse);
  co_return std::make_pair(ec, n);
}

inline asio::awaitable<std::pair<error_code, size_t>> WriteAll(ByteStream& s,
                                                               std::string_view text) {
  ConstBufs bufs;
  bufs.Add(asio::buffer(text));
  auto r = co_await WriteAll(s, bufs);
  co_return r;
}

}  // namespace vantrell::proxy::io
