// Small helpers around the servers' TCP sockets: the text of an I/O error, the forms of a
// peer's address, and TCP keep-alive.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <string>

namespace vantrell::platform::httpserve {

// The text shown for an I/O error: the system's sentence for errno values, a Russian one for
// the HTTP parser's codes and the common Asio ones, OpenSSL's reason for TLS errors, else
// Asio's message in lower case.
std::string ErrorCodeText(const boost::system::error_code& ec);
// The address as text, an IPv4-mapped IPv6 address as the IPv4 one.
std::string HostText(const boost::asio::ip::address& address);
// "ip:port" of an endpoint, IPv4-mapped addresses unmapped, IPv6 bracketed.
std::string JoinAddress(const boost::asio::ip::tcp::endpoint& ep);
// TCP keep-alive probes after `seconds` idle, then every `seconds`.
void SetKeepAlive(boost::asio::ip::tcp::socket& s, int seconds);

}  // namespace vantrell::platform::httpserve
