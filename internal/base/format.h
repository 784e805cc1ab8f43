// Formatting helpers over {fmt}.
#pragma once

#include <string>
#include <string_view>

#include <fmt/core.h>
#include <fmt/format.h>

namespace vantrell::base {

// The "%q" form: double quotes, \" and \\, \a \b \f \n \r \t \v, other non-printable
// characters as \xNN (invalid bytes), \u00XX or \UXXXXXXXX; printable Unicode (Cyrillic)
// stays as it is.
std::string Quote(std::string_view text);

}  // namespace vantrell::base
