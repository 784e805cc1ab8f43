// Test support for WebSocket through the proxy: the echo server and client of
// internal/testing/websocket.h, named in the proxy tests' namespace.
#pragma once

#include "internal/proxy/proxy_testing.h"
#include "internal/testing/websocket.h"

namespace vantrell::proxy::testing {

using vantrell::testing::WsClient;
using vantrell::testing::WsEcho;

}  // namespace vantrell::proxy::testing
