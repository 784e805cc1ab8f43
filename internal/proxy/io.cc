// Small I/O helpers of the engine.
#include "internal/proxy/io.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include "internal/base/syserr.h"
#include "internal/base/text.h"
#include "internal/proxy/hostport.h"

namespace vantrell::proxy::io {

std::string ErrorCodeText(const error_code& ec) {
  if (ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category()) {
    return base::ErrnoText(ec.value());
  }
  if (ec == asio::error::eof) return "unexpected EOF";
  if (ec.category() == asio::error::get_ssl_category()) {
    const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
    if (reason != nullptr) return reason;
  }
  return base::AsciiLower(ec.message());
}

std::string JoinAddress(const tcp::endpoint& ep) {
  return JoinHostPort(Unmap(ep.address()).to_string(), std::to_string(ep.port()));
}

void SetKeepAlive(tcp::socket& s, int seconds) {
  error_code ec;
  s.set_option(asio::socket_base::keep_alive(true), ec);
  int fd = s.native_handle();
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

}  // namespace vantrell::proxy::io
