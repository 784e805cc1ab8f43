// The JSON reader on any bytes: what it accepts, written by our writer (indented and compact)
// and read again, is the same value; what it refuses is named with a byte position.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "internal/base/json.h"

namespace json = vantrell::base::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::Parse(text);
  if (!v) {
    VT_FUZZ_CHECK(v.error().Text().find("(позиция ") != std::string::npos);
    return 0;
  }
  for (json::Indent indent : {json::Indent::kTwoSpaces, json::Indent::kNone}) {
    std::string written = json::Write(*v, indent);
    auto again = json::Parse(written);
    VT_FUZZ_CHECK(again.has_value());
    VT_FUZZ_CHECK(*again == *v);
  }
  return 0;
}
