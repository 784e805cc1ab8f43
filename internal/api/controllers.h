// What the services read of the proxy and of the mock servers: their states for the page and
// the application of changed proxy settings. Until the proxy controller and the mock-server
// controller provide these, stand-ins report a stopped proxy and no mock servers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/codec.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"

namespace vantrell::app {
class Runtime;
}

namespace vantrell::api {

// One network client the proxy has seen.
struct Device {
  std::string address;
  base::Time last_seen;  // "lastSeen"
};

// The proxy's state as the page sees it.
struct ProxyState {
  bool running = false;
  std::string address;    // "host:port"
  base::Time started_at;  // "startedAt"; the zero time before the first start
  int64_t dropped = 0;
  int64_t skipped = 0;
  bool network = false;
  std::vector<Device> devices;
};

// One mock server of the open workspace.
struct MockServerState {
  std::string id;
  bool running = false;
  std::string address;
  int64_t port = 0;
  base::Time started_at;  // "startedAt"
  bool network = false;
  std::string failure;
};

json::Value ToJson(const Device& d);
json::Value ToJson(const ProxyState& s);
json::Value ToJson(const MockServerState& s);

class ProxyStatus {
 public:
  virtual ~ProxyStatus() = default;
  virtual ProxyState State() = 0;
  // Takes a changed proxy section of the settings (a running proxy restarts when its address
  // or port changed).
  virtual base::Status ApplySettings(const config::Proxy& proxy) = 0;
};

class MockServerStatus {
 public:
  virtual ~MockServerStatus() = default;
  // One state per mock server of the open workspace; empty without one.
  virtual std::vector<MockServerState> States() = 0;
};

// A proxy that has never run: the address from the settings, zero start time, the open
// session's dropped and skipped counts, network from the listen address, no devices.
// Applying settings changes nothing.
std::unique_ptr<ProxyStatus> NewStoppedProxyStatus(const app::Runtime& runtime);
// No mock servers.
std::unique_ptr<MockServerStatus> NewNoMockServerStatus();

}  // namespace vantrell::api
