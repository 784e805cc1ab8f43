// Host and port texts and IP address literals, in the forms that clients and URLs use.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vantrell::proxy {

struct HostPort {
  std::string host;
  std::string port;
};

// "host:port" or "[v6]:port" into its parts; "host:" gives an empty port. A text without a
// port, a bare IPv6 address, "[::1]" and texts with stray brackets or colons do not split:
// "address X: missing port in address", "address X: too many colons in address", ...
base::Result<HostPort> SplitHostPort(std::string_view hostport);
// "host:port", with the host in brackets when it holds a ":".
std::string JoinHostPort(std::string_view host, std::string_view port);

// A strict IP address literal: dotted IPv4 without leading zeros, or IPv6 without a zone.
// An IPv4-mapped IPv6 address comes back as the IPv4 address, so that it compares and
// classifies as one.
std::optional<boost::asio::ip::address> ParseIp(std::string_view text);
// A DNS name without its one final dot ("good.test." names good.test): the form certificates
// carry (RFC 5280 allows no final dot in a SAN), so the form for verification, SNI and the
// leaf issued for a tunnel.
std::string_view WithoutFinalDot(std::string_view host);

// The IPv4 form of an IPv4-mapped address; any other address unchanged.
boost::asio::ip::address Unmap(const boost::asio::ip::address& address);

}  // namespace vantrell::proxy
