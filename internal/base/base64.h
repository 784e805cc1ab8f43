// Standard base64 (RFC 4648 section 4): the alphabet A-Z a-z 0-9 + /, padded with "=".
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vantrell::base {

// The padded form of `bytes`.
std::string Base64Encode(std::string_view bytes);

// Strict decoding: padding is required (the length without line breaks is a multiple of
// four), "=" only at the end, at most two of them. Carriage returns and line feeds anywhere
// are skipped (kSkipped, as in PEM) or refused (kRefused, for one-line fields); any other
// byte outside the alphabet fails. Bits left over in the last character are not required to
// be zero. Errors read "неверный base64: …".
enum class LineBreaks { kSkipped, kRefused };
Result<std::string> Base64Decode(std::string_view text, LineBreaks breaks = LineBreaks::kSkipped);

}  // namespace vantrell::base
