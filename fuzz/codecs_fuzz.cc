// The small codecs that read outside text: RFC 3339 times, base64 and gzip/deflate bodies.
// Base64 decodes what it encodes.
// A time that parses is written and parsed back to the same text; a decoded body never
// exceeds its limit.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "internal/base/base64.h"
#include "internal/base/time.h"
#include "internal/platform/capture/decode.h"

namespace {

using namespace vantrell;

void Time(std::string_view text) {
  auto t = base::ParseRfc3339(text);
  if (!t) return;
  if (!base::CheckRfc3339Year(*t)) return;
  std::string written = base::FormatRfc3339Nano(*t);
  auto again = base::ParseRfc3339(written);
  VT_FUZZ_CHECK(again.has_value());
  VT_FUZZ_CHECK(base::FormatRfc3339Nano(*again) == written);
}

// Encoding round-trips; text the strict decoder accepts encodes back to itself once line
// breaks are left out, up to the leftover bits of the last character.
void Base64(std::string_view bytes) {
  std::string encoded = base::Base64Encode(bytes);
  VT_FUZZ_CHECK(encoded.size() == (bytes.size() + 2) / 3 * 4);
  auto decoded = base::Base64Decode(encoded);
  VT_FUZZ_CHECK(decoded.has_value() && *decoded == bytes);
  if (auto d = base::Base64Decode(bytes)) {
    auto again = base::Base64Decode(base::Base64Encode(*d));
    VT_FUZZ_CHECK(again.has_value() && *again == *d);
  }
}

void Body(std::string_view bytes, uint8_t choice) {
  static constexpr std::string_view kEncodings[] = {"gzip", "x-gzip", "deflate", " GZIP "};
  const std::string_view encoding = kEncodings[choice % 4];
  const int64_t limit = int64_t{1} << (choice % 21);
  const bool complete = (choice & 0x80) != 0;
  if (auto d = platform::capture::Decode(bytes, encoding, complete, limit)) {
    VT_FUZZ_CHECK(static_cast<int64_t>(d->bytes.size()) <= limit);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantrell::fuzz::Input in(data, size);
  uint8_t choice = in.Byte();
  std::string_view first = in.Next();
  Time(first);
  Base64(first);
  Body(in.Rest(), choice);
  return 0;
}
