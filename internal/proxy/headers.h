// HTTP header rules shared by both roads of the proxy: canonical names, the hop-by-hop set,
// token and value checks, reason phrases and the proxy's own plain-text replies.
#pragma once

#include <string>
#include <string_view>

#include "internal/domain/traffic/exchange.h"

namespace vantrell::proxy {

// True for a byte of the RFC 9110 token set.
bool IsTokenByte(unsigned char c);
// A non-empty run of token bytes (a header name or a method).
bool IsToken(std::string_view s);
// A header value that can be written as it is: no CR, LF or NUL.
bool IsSafeHeaderValue(std::string_view v);

// "content-type" -> "Content-Type": the first letter and every letter after "-" upper case,
// the rest lower case. A name holding a byte outside the token set stays as given.
std::string CanonicalHeaderName(std::string_view name);

// The nine names that never cross the proxy, compared in canonical form: Connection,
// Proxy-Connection, Keep-Alive, Proxy-Authenticate, Proxy-Authorization, Te, Trailer,
// Transfer-Encoding, Upgrade. Names listed inside "Connection" are not removed on that account.
bool IsHopByHop(std::string_view name);

// Appends every value of every header of `src` that is not hop-by-hop under its canonical
// name.
void ForwardHeaders(domain::traffic::Header& dst, const domain::traffic::Header& src);

// The standard reason phrase of a status code, "" when it has none.
std::string_view ReasonPhrase(int status);

// Ascii case-insensitive search for a comma-separated token in a header value.
bool HasToken(std::string_view list, std::string_view token);

// A complete HTTP/1.1 plain-text reply: the status line, "Content-Type: text/plain;
// charset=utf-8", "X-Content-Type-Options: nosniff", the extra header lines (each ending in
// CRLF), the length, and `text` followed by one line feed. `head_only` leaves the body out.
std::string PlainTextReply(int status, std::string_view text, std::string_view extra_lines = {},
                           bool head_only = false, int http_minor = 1);

}  // namespace vantrell::proxy
