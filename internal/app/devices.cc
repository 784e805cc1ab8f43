#include "internal/app/devices.h"

#include <arpa/inet.h>

#include <algorithm>

#include "internal/base/text.h"

namespace vantrell::app {

bool IsLoopbackHost(std::string_view host) {
  if (base::AsciiLower(host) == "localhost") return true;
  std::string a(host);
  if (a.size() > 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
  in_addr v4{};
  if (::inet_pton(AF_INET, a.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, a.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
}

void DeviceLog::Observe(std::string_view address, base::Time at) {
  if (address.empty() || IsLoopbackHost(address)) return;
  std::lock_guard lock(mu_);
  auto it = seen_.find(address);
  if (it != seen_.end()) {
    it->second = at;
    return;
  }
  it = seen_.emplace(std::string(address), at).first;
  if (seen_.size() <= kCapacity) return;
  auto oldest = seen_.end();
  for (auto e = seen_.begin(); e != seen_.end(); ++e) {
    if (e == it) continue;
    if (oldest == seen_.end() || e->second < oldest->second) oldest = e;
  }
  seen_.erase(oldest);
}

std::vector<Device> DeviceLog::List() const {
  std::vector<Device> out;
  {
    std::lock_guard lock(mu_);
    out.reserve(seen_.size());
    for (const auto& [address, at] : seen_) out.push_back(Device{address, at});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Device& a, const Device& b) { return a.last_seen > b.last_seen; });
  return out;
}

void DeviceLog::Reset() {
  std::lock_guard lock(mu_);
  seen_.clear();
}

}  // namespace vantrell::app
