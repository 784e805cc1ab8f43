#include "internal/proxy/framing.h"

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/proxy/headers.h"

namespace vantrell::proxy {

namespace http = io::http;

std::string HeadRefusal(const HeadOutcome& outcome) {
  std::string text = outcome.reason.empty()
                         ? fmt::format("{} {}", outcome.status, ReasonPhrase(outcome.status))
                         : "Vantrell: " + outcome.reason;
  return PlainTextReply(outcome.status, text, "Connection: close\r\n");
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
