// The pieces of a curl import that turn collected data into a request: the body mode chosen
// from the data and the content type, query pairs read from text, and the request's name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/apiclient/request.h"

namespace vantrell::platform::curl {

// An enabled pair without description, as every pair of an import is.
domain::apiclient::KeyValue Pair(std::string key, std::string value);
// Pieces between "&" (empty ones skipped), each split at its first "=" and decoded as a query
// component; a side that cannot be decoded stays as written. Every pair is enabled.
std::vector<domain::apiclient::KeyValue> QueryItems(std::string_view text);
// Not empty, none of blank, line feed, braces, brackets, angle brackets or the double quote,
// and every piece between "&" holds "=".
bool LooksLikeForm(std::string_view data);
// The body for `data` under `content_type` (lower case, "" for none).
domain::apiclient::Body BodyFor(std::string_view data, std::string_view content_type);
// The body for form data that names no type: mode "form" when its pairs, encoded again in
// their order, give back `data` byte for byte; else "json" for JSON and "text" for the rest,
// the text as typed.
domain::apiclient::Body FormOrText(std::string_view data);
// The escaped form of a --data-urlencode value. As curl reads it, the first "=" or "@" decides:
// "@" names a file, which is set in `file` (nothing is returned then); "=content" without a
// name is the encoded content alone.
std::string UrlencodeData(std::string_view value, std::optional<std::string>& file);
// "METHOD last-path-segment", or "METHOD /" without one; at most 128 characters.
std::string CurlRequestName(std::string_view method, std::string_view url);

}  // namespace vantrell::platform::curl
