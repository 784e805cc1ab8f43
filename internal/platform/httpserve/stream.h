// The byte stream the HTTP servers read and write through: plain TCP or TLS behind one virtual
// interface that Beast can parse from and serialise to, with a gather write of everything.
// Everything here lives on one connection's thread.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vantrell::platform::httpserve {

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
  // Drops the first `bytes` bytes.
  void Consume(size_t bytes) {
    size_t skip = 0;
    while (skip < n && bytes >= b[skip].size()) bytes -= b[skip++].size();
    if (skip < n) b[skip] += bytes;
    for (size_t i = skip; i < n; ++i) b[i - skip] = b[i];
    n -= skip;
  }
};

// A byte stream behind a virtual interface, usable as a Beast AsyncReadStream and
// AsyncWriteStream. Reads fill the first non-empty buffer only, writes take up to four.
// A plain stream's reads and writes go to its socket with the caller's own handler: through
// the virtual interface each would wrap that handler in a type-erased one of its own
// allocation.
class ByteStream {
 public:
  using executor_type = asio::any_io_executor;
  ByteStream() = default;
  // Not copied or moved: a plain stream's socket pointer is to its own member.
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  virtual ~ByteStream() = default;
  virtual executor_type get_executor() = 0;
  // The TCP socket at the bottom.
  virtual tcp::socket& Socket() = 0;

  // Writes what the socket takes at once, without waiting and without a trip through the
  // event loop: the bytes written, 0 when it would wait, failed, or the stream cannot write
  // so (TLS). Not while a write of WriteAll's waits, so that bytes keep their order.
  size_t TryWrite(const ConstBufs& b) { return waiting_writes_ > 0 ? 0 : DoTryWrite(b); }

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
        [this](auto handler, asio::mutable_buffer b) {
          if (bare_ != nullptr) {
            bare_->async_read_some(b, std::move(handler));
          } else {
            DoRead(b, IoHandler(std::move(handler)));
          }
        },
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
        [this](auto handler, const ConstBufs& b) {
          if (bare_ != nullptr) {
            bare_->async_write_some(b, std::move(handler));
          } else {
            DoWrite(b, IoHandler(std::move(handler)));
          }
        },
        token, bufs);
  }

 protected:
  // The socket of a stream that is that socket and nothing more (set by a plain stream).
  tcp::socket* bare_ = nullptr;

  virtual void DoRead(asio::mutable_buffer b, IoHandler h) = 0;
  virtual void DoWrite(const ConstBufs& b, IoHandler h) = 0;
  virtual size_t DoTryWrite(const ConstBufs&) { return 0; }

 private:
  friend asio::awaitable<std::pair<error_code, size_t>> WriteAll(ByteStream& s, ConstBufs bufs);
  // Counts a write of WriteAll's while it waits.
  struct WaitingWrite {
    ByteStream& s;
    explicit WaitingWrite(ByteStream& stream) : s(stream) { ++s.waiting_writes_; }
    ~WaitingWrite() { --s.waiting_writes_; }
    WaitingWrite(const WaitingWrite&) = delete;
    WaitingWrite& operator=(const WaitingWrite&) = delete;
  };
  int waiting_writes_ = 0;
};

template <class S>
class StreamOf final : public ByteStream {
 public:
  template <class... A>
  explicit StreamOf(A&&... a) : s_(std::forward<A>(a)...) {
    if constexpr (std::is_same_v<S, tcp::socket>) bare_ = &s_;
  }
  S& Inner() { return s_; }
  executor_type get_executor() override { return s_.get_executor(); }
  tcp::socket& Socket() override { return beast::get_lowest_layer(s_); }

 protected:
  void DoRead(asio::mutable_buffer b, IoHandler h) override { s_.async_read_some(b, std::move(h)); }
  void DoWrite(const ConstBufs& b, IoHandler h) override { s_.async_write_some(b, std::move(h)); }
  size_t DoTryWrite(const ConstBufs& b) override {
    if constexpr (std::is_same_v<S, tcp::socket>) {
      std::array<iovec, 4> iov{};
      for (size_t i = 0; i < b.n; ++i) {
        iov[i].iov_base = const_cast<void*>(b.b[i].data());
        iov[i].iov_len = b.b[i].size();
      }
      msghdr msg{};
      msg.msg_iov = iov.data();
      msg.msg_iovlen = b.n;
      // A failure or a full send buffer leaves the write to the asynchronous path, which
      // reports the error or waits as before.
      ssize_t r = ::sendmsg(s_.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
      return r > 0 ? static_cast<size_t>(r) : 0;
    } else {
      return 0;
    }
  }

 private:
  S s_;
};

using PlainStream = StreamOf<tcp::socket>;
using TlsStream = StreamOf<ssl::stream<tcp::socket>>;

// Writes everything; returns the error and the bytes written. What the socket takes at once
// is written without waiting for the event loop.
inline asio::awaitable<std::pair<error_code, size_t>> WriteAll(ByteStream& s, ConstBufs bufs) {
  const size_t total = bufs.Size();
  const size_t now = total > 0 ? s.TryWrite(bufs) : 0;
  if (now == total && total > 0) co_return std::make_pair(error_code{}, total);
  bufs.Consume(now);
  ByteStream::WaitingWrite waiting(s);
  auto [ec, n] = co_await asio::async_write(s, bufs, kUse);
  co_return std::make_pair(ec, now + n);
}

inline asio::awaitable<std::pair<error_code, size_t>> WriteAll(ByteStream& s,
                                                               std::string_view text) {
  ConstBufs bufs;
  bufs.Add(asio::buffer(text));
  auto r = co_await WriteAll(s, bufs);
  co_return r;
}

}  // namespace vantrell::platform::httpserve
