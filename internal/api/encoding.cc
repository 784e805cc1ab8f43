#include "internal/api/encoding.h"

#include <algorithm>

#include "internal/base/text.h"

namespace vantrell::api {

void SortHeaderEntries(std::vector<HeaderEntryDTO>& entries) {
  std::vector<std::pair<std::string, HeaderEntryDTO>> keyed;
  keyed.reserve(entries.size());
  for (auto& e : entries) keyed.emplace_back(base::AsciiLower(e.name), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  entries.clear();
  for (auto& [k, e] : keyed) entries.push_back(std::move(e));
}

std::vector<HeaderEntryDTO> ToHeaderEntries(const domain::traffic::Header& headers) {
  std::vector<HeaderEntryDTO> out;
  for (const auto& [name, values] : headers) {
    for (const auto& v : values) out.push_back({name, v});
  }
  SortHeaderEntries(out);
  return out;
}

std::string_view TrimCutCharacter(std::string_view bytes) {
  size_t n = bytes.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (need > back) return bytes.substr(0, n - back);
    return bytes;
  }
  return bytes;
}

}  // namespace vantrell::api
