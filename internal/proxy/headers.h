// HTTP header rules shared by both roads of the proxy: the hop-by-hop set, value checks and
// the proxy's own plain-text replies (token, name and reason-phrase rules are in base/http.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/http.h"
#include "internal/domain/traffic/exchange.h"

namespace vantrell::proxy {

using base::CanonicalHeaderName;
using base::IsToken;
using base::IsTokenByte;
using base::ReasonPhrase;

// A header value that can be written as it is: no CR, LF or NUL.
bool IsSafeHeaderValue(std::string_view v);

// The nine names that never cross the proxy, compared in canonical form: Connection,
// Proxy-Connection, Keep-Alive, Proxy-Authenticate, Proxy-Authorization, Te, Trailer,
// Transfer-Encoding, Upgrade. Names listed inside "Connection" are not removed on that account.
bool IsHopByHop(std::string_view name);

// Appends every value of every header of `src` that is not hop-by-hop under its canonical
// name.
void ForwardHeaders(domain::traffic::Header& dst, const domain::traffic::Header& src);

// What `Header::Get` gives, without its copies: the first value of the header named `name`
// (exactly, else ignoring case) that has one; empty when there is none. Valid while `h` is
// unchanged.
std::string_view FirstValue(const domain::traffic::Header& h, std::string_view name);

// Removes every header named `name`, ignoring case.
void EraseHeader(domain::traffic::Header& h, std::string_view name);

// The value of "Content-Length" as a length, or -1 when it is missing or not one.
int64_t DeclaredLength(const domain::traffic::Header& h);

// Ascii case-insensitive search for a comma-separated token in a header value.
bool HasToken(std::string_view list, std::string_view token);

// A complete HTTP/1.1 plain-text reply: the status line, "Content-Type: text/plain;
// charset=utf-8", "X-Content-Type-Options: nosniff", the extra header lines (each ending in
// CRLF), the length, and `text` followed by one line feed. `head_only` leaves the body out.
std::string PlainTextReply(int status, std::string_view text, std::string_view extra_lines = {},
                           bool head_only = false, int http_minor = 1);

}  // namespace vantrell::proxy
