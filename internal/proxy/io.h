// The proxy engine's I/O blocks: the servers' byte streams, deadlines and one-shot signals
// (internal/platform/httpserve) under the engine's own names, and the socket that replays
// bytes received before a tunnel's TLS server took over.
//
// Only the engine's own files include this header.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <string>
#include <utility>

#include "internal/platform/httpserve/deadline.h"
#include "internal/platform/httpserve/event.h"
#include "internal/platform/httpserve/socket.h"
#include "internal/platform/httpserve/stream.h"

namespace vantrell::proxy::io {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Millis = std::chrono::milliseconds;

using platform::httpserve::ByteStream;
using platform::httpserve::ConstBufs;
using platform::httpserve::Deadline;
using platform::httpserve::DeadlineQueue;
using platform::httpserve::ErrorCodeText;
using platform::httpserve::Event;
using platform::httpserve::InlineAction;
using platform::httpserve::Interrupt;
using platform::httpserve::IoHandler;
using platform::httpserve::JoinAddress;
using platform::httpserve::kUse;
using platform::httpserve::PlainStream;
using platform::httpserve::SetKeepAlive;
using platform::httpserve::StreamOf;
using platform::httpserve::TlsStream;
using platform::httpserve::WriteAll;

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

// The client side of an intercepted tunnel: bytes the client sent before the TLS server
// started are read first.
using TunnelStream = StreamOf<ssl::stream<PrefixedSocket>>;

}  // namespace vantrell::proxy::io
