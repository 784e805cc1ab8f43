#include "internal/base/names.h"

#include "internal/base/text.h"

namespace vantrell::base {

bool IsHiddenNameCharacter(char32_t r) {
  return r < 0x20 || (r >= 0x7f && r <= 0x9f) || r == 0x061c || r == 0x200e || r == 0x200f ||
         (r >= 0x202a && r <= 0x202e) || (r >= 0x2066 && r <= 0x2069);
}

Status CheckNameCharacters(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    char32_t r = 0;
    const size_t width = DecodeRune(name, i, &r);
    if (width == 0) break;
    // An invalid byte decodes as U+FFFD, which is no hidden character.
    if (IsHiddenNameCharacter(r)) return Fail(ErrNameHiddenCharacters);
    i += width;
  }
  return Ok();
}

std::string WithoutHiddenNameCharacters(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    char32_t r = 0;
    size_t width = DecodeRune(name, i, &r);
    if (width == 0) width = 1;
    if (!IsHiddenNameCharacter(r)) out.append(name.substr(i, width));
    i += width;
  }
  return out;
}

}  // namespace vantrell::base
