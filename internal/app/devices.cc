#include "internal/app/devices.h"

#include <algorithm>

#include "internal/base/text.h"
#include "internal/platform/netinfo/netinfo.h"

namespace vantrell::app {

void DeviceLog::Observe(std::string_view address, base::Time at) {
  if (address.empty() || platform::netinfo::IsLoopback(address)) return;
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
