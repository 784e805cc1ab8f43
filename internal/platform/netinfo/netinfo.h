// This computer's network addresses, as shown to users who point other devices at it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

struct ifaddrs;

namespace vantrell::platform::netinfo {

struct Address {
  std::string interface;  // the network interface's name
  std::string ip;         // IPv4 in dotted decimal
};

// The usable IPv4 addresses of interfaces that are up and not loopback (loopback and
// link-local addresses left out), best first: see Rank, then interface name; addresses of
// one interface keep the system's order. Fails only when the interfaces cannot be listed.
base::Result<std::vector<Address>> LocalAddresses();
// The filter and order of LocalAddresses applied to a list in getifaddrs form.
std::vector<Address> UsableAddresses(const ifaddrs* list);

// 0 to 3, lower is better: a preferred interface name ("en", "wl", "eth" prefixes) gives
// 0 instead of 2; an address outside the private ranges adds 1.
int Rank(std::string_view interface_name, std::string_view ip);

// "localhost" in any letter case, or a literal loopback address (127.0.0.0/8, ::1, an
// IPv4-mapped loopback; IPv6 may be in brackets). Any other name or text is not.
bool IsLoopback(std::string_view host);

}  // namespace vantrell::platform::netinfo
