#include "internal/base/idna.h"

#include <idn2.h>

#include <memory>

#include "internal/base/text.h"

namespace vantrell::base {

std::optional<std::string> HostToAscii(std::string_view host) {
  if (IsAscii(host)) return ToLower(host);
  const std::string in(host);
  if (in.find('\0') != std::string::npos) return std::nullopt;
  for (int flags : {IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT, IDN2_TRANSITIONAL | IDN2_NFC_INPUT}) {
    char* out = nullptr;
    const int rc = idn2_to_ascii_8z(in.c_str(), &out, flags);
    std::unique_ptr<char, decltype(&idn2_free)> owned(out, &idn2_free);
    if (rc == IDN2_OK && out != nullptr) return ToLower(out);
  }
  return std::nullopt;
}

}  // namespace vantrell::base
