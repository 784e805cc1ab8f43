// Checks of host names as they travel in requests and certificates: the bytes a URL host may
// hold, and the length limits of the DNS.
#pragma once

#include <string_view>

#include "internal/base/error.h"

namespace vantrell::base {

// The most bytes of a host name, less one final dot, and of one of its labels.
inline constexpr size_t kMaxHostNameBytes = 253;
inline constexpr size_t kMaxHostLabelBytes = 63;

// A URL's sub-delimiters: ! $ & ' ( ) * + , ; =
bool IsSubDelim(unsigned char c);

// A byte a host name may hold outside brackets: letters, digits, the unreserved and
// sub-delimiter marks of a URL, and the raw bytes of a non-ASCII name.
bool IsHostNameByte(unsigned char c);

// Accepts an IPv4 or IPv6 address literal (without brackets or port), or a name of host
// bytes at most 253 bytes long (one final dot not counted) whose dot-separated labels hold
// 1 to 63 bytes each.
Status CheckHostName(std::string_view host);

}  // namespace vantrell::base
