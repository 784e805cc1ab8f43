// The words of HTTP that several parts of the program share: the RFC 9110 token set, the
// canonical spelling of header names and the standard reason phrases of status codes.
#pragma once

#include <string>
#include <string_view>

namespace vantrell::base {

// True for a byte of the RFC 9110 token set.
bool IsTokenByte(unsigned char c);
// A non-empty run of token bytes (a header name or a method).
bool IsToken(std::string_view s);

// "content-type" -> "Content-Type": the first letter and every letter after "-" upper case,
// the rest lower case. A name holding a byte outside the token set stays as given.
std::string CanonicalHeaderName(std::string_view name);

// The standard reason phrase of a status code; empty for a code without one (0 among them).
std::string_view ReasonPhrase(int code);

}  // namespace vantrell::base
