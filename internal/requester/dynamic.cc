#include "internal/requester/dynamic.h"

#include "internal/base/crypto.h"
#include "internal/base/time.h"

namespace vantrell::requester {

namespace {

// Uniform over 0..999: draws above the largest multiple of 1000 are drawn again.
uint64_t RandomBelow1000() {
  constexpr uint64_t kLimit = UINT64_MAX - UINT64_MAX % 1000;
  uint64_t r;
  do {
    r = base::RandomUint64();
  } while (r >= kLimit);
  return r % 1000;
}

}  // namespace

std::optional<std::string> Dynamic(std::string_view name) {
  if (name == "$uuid") return base::NewUuid();
  if (name == "$timestamp") return std::to_string(base::Time::Now().Unix());
  if (name == "$isoTimestamp") return base::FormatRfc3339(base::Time::Now());
  if (name == "$randomInt") return std::to_string(RandomBelow1000());
  return std::nullopt;
}

}  // namespace vantrell::requester
