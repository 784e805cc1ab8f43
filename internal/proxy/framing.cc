#include "internal/proxy/framing.h"

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/proxy/headers.h"

namespace vantrell::proxy {

namespace http = io::http;

std::string_view RefusalReason(const HeadOutcome& outcome) {
  return outcome.reason.empty() ? platform::httpserve::kReasonMalformed
                                : std::string_view(outcome.reason);
}

std::string HeadRefusal(const HeadOutcome& outcome) {
  std::string text = "Vantrell: ";
  text += RefusalReason(outcome);
  return PlainTextReply(outcome.status, text, "Connection: close\r\n");
}

HeadOutcome BadTarget(const RequestParser& p) {
  const auto& req = p.get();
  HeadOutcome out{400, std::string(kReasonBadTarget), {}};
  out.method = std::string(req.method_string());
  out.target = std::string(req.target().substr(0, 8192));
  if (auto host = req.find(http::field::host); host != req.end()) {
    out.host = std::string(host->value().substr(0, 8192));
  }
  return out;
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
