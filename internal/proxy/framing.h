// HTTP/1.1 message framing as the proxy reads it: the request framing of
// internal/platform/httpserve with the proxy's head limit, the response parser of the
// upstream side, and the proxy's reply to a refused head.
#pragma once

#include <cstddef>
#include <string>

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

// The reply to a refused head: the status, a plain-text reason, "Connection: close".
std::string HeadRefusal(const HeadOutcome& outcome);

// "Upgrade: websocket" with "upgrade" among the Connection tokens.
bool IsWebSocketUpgrade(const io::http::request_header<>& req);

}  // namespace vantrell::proxy
