#include "internal/platform/updater/write_full.h"

#include <unistd.h>

#include <cerrno>

#include "internal/base/syserr.h"

namespace vantrell::platform::updater {

base::Status WriteFull(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::PathError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return base::Ok();
}

}  // namespace vantrell::platform::updater
