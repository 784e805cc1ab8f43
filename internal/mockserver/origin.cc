// The trusted-origin test of the CORS answers: an Origin is trusted when it names a page of
// this computer or of the local network.
#include <boost/asio/ip/address.hpp>

#include "internal/base/text.h"
#include "internal/mockserver/server.h"

namespace vantrell::mockserver {

bool TrustedOrigin(std::string_view origin) {
  size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
  std::string_view rest = origin.substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(1, close - 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty()) return false;
  const std::string name = base::AsciiLower(host);
  if (name == "localhost" || name.ends_with(".localhost") || name.ends_with(".local")) return true;
  // A zone makes it no address at all.
  if (name.find('%') != std::string::npos) return false;
  boost::system::error_code ec;
  boost::asio::ip::address addr = boost::asio::ip::make_address(name, ec);
  if (ec) return false;
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v4()) {
    const uint32_t a = addr.to_v4().to_uint();
    const uint8_t b0 = a >> 24, b1 = (a >> 16) & 0xff;
    return b0 == 127 || b0 == 10 || (b0 == 172 && (b1 & 0xf0) == 16) || (b0 == 192 && b1 == 168) ||
           (b0 == 169 && b1 == 254);
  }
  const auto bytes = addr.to_v6().to_bytes();
  return addr.is_loopback() || (bytes[0] & 0xfe) == 0xfc ||
         (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80);
}

}  // namespace vantrell::mockserver
