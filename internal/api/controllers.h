// The records of the proxy and mock-server controllers as the page reads them.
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
base::json::Value ToJson(const MockServerState& s);
}  // namespace vantrell::app
