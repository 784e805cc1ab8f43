// Listing one folder: the entries sorted by bytes (the system gives them in no order).
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"

namespace vantrell::base {

struct DirEntry {
  std::string name;
  bool folder = false;  // a real folder, not a link to one
};

// The entries of `folder` without "." and "..", sorted by name in byte order. `follow`
// allows the folder itself to be reached through a symbolic link; entries are examined
// without following links. Failures are "open <folder>: …" or "readdirent <folder>: …".
Result<std::vector<DirEntry>> ReadDir(const std::string& folder, bool follow);

}  // namespace vantrell::base
