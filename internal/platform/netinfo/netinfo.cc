#include "internal/platform/netinfo/netinfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "internal/base/syserr.h"
#include "internal/base/text.h"

namespace vantrell::platform::netinfo {
namespace {

constexpr std::array<std::string_view, 3> kPreferredInterfacePrefixes = {"en", "wl", "eth"};

// The IPv4 address (host byte order) of a socket address: an IPv4 one or an IPv4-mapped
// IPv6 one.
std::optional<uint32_t> IPv4Of(const sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
  }
  if (sa->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(&a)) return std::nullopt;
    return (uint32_t{a.s6_addr[12]} << 24) | (uint32_t{a.s6_addr[13]} << 16) |
           (uint32_t{a.s6_addr[14]} << 8) | uint32_t{a.s6_addr[15]};
  }
  return std::nullopt;
}

bool IsPrivate(uint32_t ip) {
  return (ip >> 24) == 10 || (ip >> 20) == ((172u << 4) | 1u) || (ip >> 16) == ((192u << 8) | 168u);
}

std::string Dotted(uint32_t ip) {
  in_addr a{};
  a.s_addr = htonl(ip);
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

}  // namespace

int Rank(std::string_view interface_name, std::string_view ip) {
  int rank = 2;
  for (std::string_view prefix : kPreferredInterfacePrefixes) {
    if (interface_name.starts_with(prefix)) {
      rank = 0;
      break;
    }
  }
  in_addr a{};
  const std::string text(ip);
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1 || !IsPrivate(ntohl(a.s_addr))) rank += 1;
  return rank;
}

base::Result<std::vector<Address>> LocalAddresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return base::Fail(base::SyscallError("getifaddrs", errno));
  std::vector<Address> out = UsableAddresses(list);
  ::freeifaddrs(list);
  return out;
}

std::vector<Address> UsableAddresses(const ifaddrs* list) {
  std::vector<Address> out;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const std::optional<uint32_t> ip = IPv4Of(i->ifa_addr);
    if (!ip) continue;
    if ((*ip >> 24) == 127 || (*ip >> 16) == ((169u << 8) | 254u)) continue;
    out.push_back(Address{i->ifa_name != nullptr ? i->ifa_name : "", Dotted(*ip)});
  }
  std::stable_sort(out.begin(), out.end(), [](const Address& a, const Address& b) {
    const int ra = Rank(a.interface, a.ip);
    const int rb = Rank(b.interface, b.ip);
    if (ra != rb) return ra < rb;
    return a.interface < b.interface;
  });
  return out;
}

bool IsLoopback(std::string_view host) {
  if (base::AsciiLower(host) == "localhost") return true;
  std::string a(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, a.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (a.size() > 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, a.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // An IPv4 loopback address written in IPv6 form.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace vantrell::platform::netinfo
