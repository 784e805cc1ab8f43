#include "internal/platform/storage/vault/file_cache.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>

namespace vantrell::platform::storage::vault {
namespace {

int64_t Nanos(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<int64_t>(t.tv_nsec);
}

}  // namespace

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino),
                   static_cast<int64_t>(st.st_size), Nanos(st.st_mtim), Nanos(st.st_ctim)};
}

bool Settled(const FileStamp& stamp, std::chrono::nanoseconds settle) {
  // File times come from the system's real-time clock; a time ahead of it (the clock was set
  // back) never counts as settled.
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t changed = std::max(stamp.mtime_ns, stamp.ctime_ns);
  return Nanos(now) - changed >= settle.count();
}

}  // namespace vantrell::platform::storage::vault
