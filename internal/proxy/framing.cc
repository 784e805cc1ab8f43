#include "internal/proxy/framing.h"

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/proxy/headers.h"

namespace vantrell::proxy {

namespace http = io::http;

std::string ProtoText(unsigned version) {
  return fmt::format("HTTP/{}.{}", version / 10, version % 10);
}

bool BodyForbidden(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

bool IsWebSocketUpgrade(const http::request_header<>& req) {
  auto up = req.find(http::field::upgrade);
  if (up == req.end() || !base::AsciiEqualFold(base::TrimSpace(up->value()), "websocket")) {
    return false;
  }
  auto conn = req.find(http::field::connection);
  if (conn == req.end()) return false;
  return HasToken(conn->value(), "upgrade");
}

}  // namespace vantrell::proxy
