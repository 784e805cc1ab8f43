// URL query strings (the application/x-www-form-urlencoded form): parsing into name and
// value lists and encoding them back with names in byte order.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace vantrell::base {

// Names in byte order, each with its values in the order they came.
using QueryValues = std::map<std::string, std::vector<std::string>>;

struct ParsedQuery {
  QueryValues values;
  // The first piece that was dropped (one holding ";" or a bad %-escape), if any.
  std::optional<Error> error;
};

// Splits at "&", skips empty pieces, drops a piece holding ";" or a bad escape, decodes "+"
// as a space; a piece without "=" is a name with an empty value.
ParsedQuery ParseQuery(std::string_view query);
// "name=value" pairs joined by "&": names in byte order, each name's values in order, both
// escaped with QueryEscape.
std::string EncodeQuery(const QueryValues& values);
// A–Z, a–z, 0–9, "-", "_", "." and "~" as they are, a space as "+", every other byte as
// upper-case %XX.
std::string QueryEscape(std::string_view s);
// "+" as a space and %XX decoded; a "%" not followed by two hex digits is an error.
Result<std::string> QueryUnescape(std::string_view s);

}  // namespace vantrell::base
