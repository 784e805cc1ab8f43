#include "internal/platform/httpserve/accept_loop.h"

#include <boost/asio.hpp>
#include <cerrno>

namespace vantrell::platform::httpserve {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

bool IsFatalAcceptError(const error_code& ec) {
  if (ec.category() != boost::system::system_category()) return true;
  int v = ec.value();
  return v == EBADF || v == EINVAL || v == ENOTSOCK || v == EOPNOTSUPP || v == EFAULT;
}

asio::awaitable<error_code> AcceptLoop(tcp::acceptor& acceptor, IoThreads& threads,
                                       const std::atomic<bool>& stopping, AcceptBackoff backoff,
                                       std::function<void(tcp::socket)> on_accepted) {
  constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
  auto delay = backoff.first;
  for (;;) {
    asio::io_context& target = threads.Next();
    auto [ec, sock] = co_await acceptor.async_accept(target, kUse);
    if (ec) {
      if (stopping || ec == asio::error::operation_aborted || !acceptor.is_open()) break;
      if (IsFatalAcceptError(ec)) co_return ec;
      asio::steady_timer t(acceptor.get_executor(), delay);
      auto [wec] = co_await t.async_wait(kUse);
      (void)wec;
      delay = std::min(delay * 2, std::max(backoff.first, backoff.max));
      continue;
    }
    delay = backoff.first;
    error_code rec;
    sock.remote_endpoint(rec);
    if (rec || stopping) {
      sock.close(rec);
      continue;
    }
    on_accepted(tcp::socket(std::move(sock)));
  }
  co_return error_code{};
}

}  // namespace vantrell::platform::httpserve
