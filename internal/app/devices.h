// The device log: the network clients the proxy has seen most recently, for the page that
// shows which phones and computers use the proxy. Kept in memory for the process only.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/app/controllers.h"
#include "internal/base/time.h"

namespace vantrell::app {

class DeviceLog {
 public:
  static constexpr size_t kCapacity = 16;

  // Remembers a client; an empty or loopback address is ignored. Past the capacity the
  // client seen longest ago is forgotten (never the one just stored).
  void Observe(std::string_view address, base::Time at);
  // Newest first; empty when none was seen.
  std::vector<Device> List() const;
  void Reset();

 private:
  mutable std::mutex mu_;
  std::map<std::string, base::Time, std::less<>> seen_;
};

}  // namespace vantrell::app
