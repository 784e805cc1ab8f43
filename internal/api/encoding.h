// Small encodings of the front-end records: header order, cut characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/traffic/exchange.h"

namespace vantrell::api {

struct HeaderEntryDTO {
  std::string name;
  std::string value;
};

// Stable sort by the lower-cased name in byte order: the values of one header keep their
// stored order.
void SortHeaderEntries(std::vector<HeaderEntryDTO>& entries);
// One entry per value of every header, sorted.
std::vector<HeaderEntryDTO> ToHeaderEntries(const domain::traffic::Header& headers);

// `bytes` without a multi-byte UTF-8 character cut off at its end (at most three bytes).
std::string_view TrimCutCharacter(std::string_view bytes);

}  // namespace vantrell::api
