// Release versions: the grammar MAJOR.MINOR.PATCH with an optional "-" pre-release, and the
// precedence of Semantic Versioning 2.0.0 (build metadata after "+" is not part of the
// grammar here).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vantrell::domain::update {

inline const base::Error ErrBadVersion =
    base::Error::Sentinel("версия должна иметь вид 1.2.3 или 1.2.3-beta.1");

struct Version {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  std::string prerelease;  // empty for a release

  // "1.2.3" or "1.2.3-beta.1".
  std::string String() const;
  // -1, 0 or +1 by precedence.
  int Compare(const Version& other) const;
  bool Newer(const Version& other) const { return Compare(other) > 0; }

  friend bool operator==(const Version&, const Version&) = default;
};

// White space around the text and one leading "v" are dropped. The core parts are decimal
// numbers that fit 64 bits, may carry a leading sign but are never negative, and start with
// "0" only when they are "0". Failures read ErrBadVersion + ": " + the input quoted as given.
base::Result<Version> ParseVersion(std::string_view text);

}  // namespace vantrell::domain::update
