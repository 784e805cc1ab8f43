// The lenient reading of upstream response heads. Servers in the field (embedded devices,
// quick test servers) send heads that RFC 9112 lets a recipient accept and that curl and the
// browsers do accept: a status line without a reason phrase, lines ended by a bare LF, header
// values folded onto the next line (obs-fold), whitespace before a header's colon. The proxy
// re-serialises every head it forwards, so such a head is rewritten here into the strict form
// the parser reads, and nothing ambiguous goes on to the client. Request heads stay strict
// (internal/platform/httpserve/framing.h): their framing is what the smuggling defences check.
//
// Still refused, as curl refuses them: a version other than HTTP/1.0 and HTTP/1.1, a status
// code of other than three digits, a tab between version and code, a line without a colon,
// a continuation line before any header, a NUL byte. Also refused, where curl is laxer: a
// header with an empty name, and a code glued to its reason ("200OK").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantrell::proxy {

// The end of a response head in `bytes` (just past its blank line, which may be "\r\n" or
// "\n"), searching from `from` on; npos while it has not arrived.
size_t FindResponseHeadEnd(std::string_view bytes, size_t from = 0);

// Whether `head` (up to and with its blank line) is already in the strict form: CRLF line
// ends, "HTTP/1.x DDD " and a reason, no folded lines, no whitespace before a colon.
bool IsStrictResponseHead(std::string_view head);

// `head` rewritten into the strict form (bare CRs become spaces, as RFC 9112 allows, folded
// values are joined with one space); nothing when it is refused.
std::optional<std::string> StrictResponseHead(std::string_view head);

}  // namespace vantrell::proxy
