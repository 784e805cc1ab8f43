// HTTP/1.1 message framing as the proxy reads it: the request framing of
// internal/platform/httpserve with the proxy's head limit, the response parser of the
// upstream side, and the proxy's reply to a refused head.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/platform/httpserve/framing.h"
#include "internal/proxy/io.h"

namespace vantrell::proxy {

inline constexpr size_t kMaxHead = 1048576;  // request and response heads

using platform::httpserve::BodyForbidden;
using platform::httpserve::CheckRequestFraming;
using platform::httpserve::FramingVerdict;
using platform::httpserve::HeadOutcome;
using platform::httpserve::HeadScanner;
using platform::httpserve::ProtoText;
using platform::httpserve::RequestParser;
using platform::httpserve::ResponseParser;

// Bounded read buffers: a head and one body copy.
inline constexpr size_t kMaxReadBuffer = kMaxHead + 64 * 1024;

// One request head within the proxy's limit (platform::httpserve::ReadRequestHead).
inline io::asio::awaitable<HeadOutcome> ReadRequestHead(io::ByteStream& s,
                                                        io::beast::flat_buffer& buf,
                                                        RequestParser& p) {
  return platform::httpserve::ReadRequestHead(s, buf, p, kMaxHead);
}

// A request target that cannot be read, on either road.
inline constexpr std::string_view kReasonBadTarget = "недопустимая цель запроса";

// The reply to a refused head: the status, the plain text "Vantrell: " and the reason,
// "Connection: close".
std::string HeadRefusal(const HeadOutcome& outcome);
// The refusal of the request in `p`, whose target cannot be read.
HeadOutcome BadTarget(const RequestParser& p);
// The reason of a refusal as the user reads it.
std::string_view RefusalReason(const HeadOutcome& outcome);

// "Upgrade: websocket" with "upgrade" among the Connection tokens.
bool IsWebSocketUpgrade(const io::http::request_header<>& req);

}  // namespace vantrell::proxy
