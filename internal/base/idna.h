// Host names in native script (IDNA, RFC 5891 with the UTS #46 mapping): the ASCII form
// ("тест.test" is "xn--e1aybc.test") that clients send and in which names are compared.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrell::base {

// The ASCII form of a host name, lower-cased: names of ASCII bytes alone are only
// lower-cased; others are mapped and encoded (non-transitional processing, as browsers do,
// falling back to transitional for names it refuses). Nothing for a name that has no
// ASCII form.
std::optional<std::string> HostToAscii(std::string_view host);

}  // namespace vantrell::base
