// Moving a damaged file out of the way without losing it or any earlier copy of it.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/error.h"

namespace vantrell::platform::safefs {

// Renames `path` to "<path>.bad-<unix seconds>" and returns that name; when it is taken (an
// earlier backup of the same second) a counter is added, "-2", "-3"..., so no backup is ever
// replaced. A failure is the rename's system error ("rename FROM TO: ...").
base::Result<std::string> MoveAside(const std::string& path, int64_t unix_seconds);

}  // namespace vantrell::platform::safefs
