// The accept loop of a server: each accepted socket goes to the next I/O thread's context
// and is handed over with no delay; a failure that says nothing about the listening socket
// itself (too many open files, no buffers, a peer that left or a network error that Linux
// reports on the new connection) waits a little and accepts again, the wait doubling up to
// its maximum while the failures last.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>

#include "internal/platform/httpserve/io_threads.h"

namespace vantrell::platform::httpserve {

struct AcceptBackoff {
  std::chrono::milliseconds first{5};
  std::chrono::milliseconds max{1000};
};

// A failure of accept() that ends the loop: the listening socket itself is unusable.
bool IsFatalAcceptError(const boost::system::error_code& ec);

// Accepts until the acceptor is closed or `stopping` holds (an empty code comes back), or
// until a fatal failure (its code). Sockets accepted while stopping, or whose peer is gone,
// are closed. Runs on the acceptor's executor; the arguments outlive it.
boost::asio::awaitable<boost::system::error_code> AcceptLoop(
    boost::asio::ip::tcp::acceptor& acceptor, IoThreads& threads, const std::atomic<bool>& stopping,
    AcceptBackoff backoff, std::function<void(boost::asio::ip::tcp::socket)> on_accepted);

}  // namespace vantrell::platform::httpserve
