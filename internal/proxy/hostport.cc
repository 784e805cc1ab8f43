#include "internal/proxy/hostport.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "internal/base/format.h"

namespace vantrell::proxy {
namespace {

base::Error AddrError(std::string_view why, std::string_view hostport) {
  return base::Errorf("address {}: {}", hostport, why);
}

}  // namespace

base::Result<HostPort> SplitHostPort(std::string_view hostport) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return base::Fail(AddrError(kMissingPort, hostport));
  HostPort out;
  size_t open_from = 0;
  size_t close_from = 0;
  if (hostport.front() == '[') {
    size_t end = hostport.find(']');
    if (end == std::string_view::npos) {
      return base::Fail(AddrError("missing ']' in address", hostport));
    }
    if (end + 1 == hostport.size()) return base::Fail(AddrError(kMissingPort, hostport));
    if (end + 1 != colon) {
      return base::Fail(
          AddrError(hostport[end + 1] == ':' ? kTooManyColons : kMissingPort, hostport));
    }
    out.host = hostport.substr(1, end - 1);
    open_from = 1;
    close_from = end + 1;
  } else {
    out.host = hostport.substr(0, colon);
    if (out.host.find(':') != std::string::npos) {
      return base::Fail(AddrError(kTooManyColons, hostport));
    }
  }
  if (hostport.find('[', open_from) != std::string_view::npos) {
    return base::Fail(AddrError("unexpected '[' in address", hostport));
  }
  if (hostport.find(']', close_from) != std::string_view::npos) {
    return base::Fail(AddrError("unexpected ']' in address", hostport));
  }
  out.port = hostport.substr(colon + 1);
  return out;
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  out.append(":").append(port);
  return out;
}

boost::asio::ip::address Unmap(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

std::optional<boost::asio::ip::address> ParseIp(std::string_view text) {
  if (text.empty() || text.size() > 64 || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string s(text);
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET, s.c_str(), bytes.data()) == 1) {
    boost::asio::ip::address_v4::bytes_type b;
    std::memcpy(b.data(), bytes.data(), 4);
    return boost::asio::ip::address(boost::asio::ip::address_v4(b));
  }
  if (inet_pton(AF_INET6, s.c_str(), bytes.data()) == 1) {
    boost::asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), bytes.data(), 16);
    return Unmap(boost::asio::ip::address(boost::asio::ip::address_v6(b)));
  }
  return std::nullopt;
}

std::string_view WithoutFinalDot(std::string_view host) {
  if (host.size() > 1 && host.back() == '.' && host[host.size() - 2] != '.') host.remove_suffix(1);
  return host;
}

}  // namespace vantrell::proxy
