// The watch that notices a client going away while its request waits (a pause, a mock's
// delay, a slow upstream): a pending read on the client's stream. Bytes it reads (a
// pipelined request) are kept in the connection's buffer for the next request; a read that
// fails fires the request's interrupt. Exchanges answered at once never start one, since
// the read costs a system call or two.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <memory>

#include "internal/platform/httpserve/event.h"
#include "internal/platform/httpserve/stream.h"

namespace vantrell::platform::httpserve {

class ClientWatch {
 public:
  ClientWatch(ByteStream& s, beast::flat_buffer& buf, Interrupt& gone)
      : s_(s), buf_(buf), gone_(gone), done_(s.get_executor()) {}
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;

  // Starts the read unless bytes of the next request already wait in the buffer (true
  // when it started); `owner` keeps the stream and buffer alive while it runs. At most once.
  bool Start(std::shared_ptr<void> owner);
  bool Running() const { return running_; }
  // Ends the read by cancelling the socket's operations, and waits until it has ended.
  // Before the watch goes away, once it was started.
  asio::awaitable<void> Stop();

 private:
  static asio::awaitable<void> Run(ClientWatch* self, std::shared_ptr<void> owner);

  ByteStream& s_;
  beast::flat_buffer& buf_;
  Interrupt& gone_;
  Event done_;
  bool started_ = false;
  bool running_ = false;
  bool stopping_ = false;
};

}  // namespace vantrell::platform::httpserve
