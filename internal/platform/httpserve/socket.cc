#include "internal/platform/httpserve/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include "internal/base/syserr.h"
#include "internal/base/text.h"

namespace vantrell::platform::httpserve {

namespace asio = boost::asio;

std::string ErrorCodeText(const boost::system::error_code& ec) {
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

std::string HostText(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

std::string JoinAddress(const asio::ip::tcp::endpoint& ep) {
  std::string host = HostText(ep.address());
  std::string port = std::to_string(ep.port());
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

void SetKeepAlive(asio::ip::tcp::socket& s, int seconds) {
  boost::system::error_code ec;
  s.set_option(asio::socket_base::keep_alive(true), ec);
  int fd = s.native_handle();
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

}  // namespace vantrell::platform::httpserve
