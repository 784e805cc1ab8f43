#include "internal/version/version.h"

#include <cstring>

namespace vantrell::version {
namespace {

// The version as text in a section of its own, padded with zero bytes: the release tool
// reads it from the file (and can stamp another one of the same size into a copy), so the
// program carries exactly the version it is published as.
constexpr size_t kStampSize = 64;
static_assert(sizeof(VANTRELL_VERSION) < kStampSize, "the version does not fit its stamp");
[[gnu::section(".vantrell.version"), gnu::used]] char g_stamp[kStampSize] = VANTRELL_VERSION;

std::string_view ReadStamp() {
  const char* p = g_stamp;
  // The bytes are read as they are in the file, never as the compiler saw them.
  asm volatile("" : "+r"(p));
  return {p, strnlen(p, kStampSize)};
}

}  // namespace

const std::string_view kVersion = ReadStamp();
const std::string_view kFeedAddress = VANTRELL_FEED_ADDRESS;
const std::string_view kFeedKeys = VANTRELL_FEED_KEYS;

}  // namespace vantrell::version
