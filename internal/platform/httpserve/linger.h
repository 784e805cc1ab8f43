// The close after a response that left the request body unread: closing at once, with the
// client's bytes still unread, makes the kernel send a reset, and a reset makes the client
// drop the response it has not read yet. So: stop sending, take what the client still sends
// for a moment (at most 1 MiB within half a second), then close.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace vantrell::platform::httpserve {

// Lingers on `s`, the TCP socket at the bottom of the connection; the caller closes it.
boost::asio::awaitable<void> LingerClose(boost::asio::ip::tcp::socket& s);

}  // namespace vantrell::platform::httpserve
