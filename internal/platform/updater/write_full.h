// Writing a whole buffer to a descriptor, as the downloader and the unpacker both do.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vantrell::platform::updater {

// Writes all of `data` to `fd`, retrying short writes and interrupted calls; a failure reads
// "write PATH: <system text>".
base::Status WriteFull(int fd, std::string_view data, const std::string& path);

}  // namespace vantrell::platform::updater
