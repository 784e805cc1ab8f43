// The records of the proxy controller as the page reads them, and what the services read of
// the mock servers. Until the mock-server controller provides it, a stand-in reports no mock
// servers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/codec.h"
#include "internal/app/controllers.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"

// The proxy's records travel as the controller gives them (found by argument lookup).
namespace vantrell::app {
base::json::Value ToJson(const Device& d);
base::json::Value ToJson(const ProxyState& s);
base::json::Value ToJson(const CertificateState& s);
base::json::Value ToJson(const NetworkAddress& a);
}  // namespace vantrell::app

namespace vantrell::api {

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

json::Value ToJson(const MockServerState& s);

class MockServerStatus {
 public:
  virtual ~MockServerStatus() = default;
  // One state per mock server of the open workspace; empty without one.
  virtual std::vector<MockServerState> States() = 0;
};

// No mock servers.
std::unique_ptr<MockServerStatus> NewNoMockServerStatus();

}  // namespace vantrell::api
