// HTTP/1.1 message framing as the engine reads it: the Beast parsers of both sides, the head
// limit, and the rules that decide where a message body starts and ends.
#pragma once

#include <cstddef>
#include <string>

#include "internal/proxy/io.h"

namespace vantrell::proxy {

inline constexpr size_t kMaxHead = 1048576;  // request and response heads

using RequestParser = io::http::request_parser<io::http::buffer_body>;
using ResponseParser = io::http::response_parser<io::http::buffer_body>;

// "HTTP/1.1" for 11.
std::string ProtoText(unsigned version);
// 1xx, 204 and 304 carry no body.
bool BodyForbidden(int status);
// "Upgrade: websocket" with "upgrade" among the Connection tokens.
bool IsWebSocketUpgrade(const io::http::request_header<>& req);

}  // namespace vantrell::proxy
