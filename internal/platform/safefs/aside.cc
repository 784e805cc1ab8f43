#include "internal/platform/safefs/aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/syserr.h"

namespace vantrell::platform::safefs {
namespace {

constexpr int kMaxBackupCounter = 10000;

// rename(2) that never replaces an existing file: EEXIST when `to` exists.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot rename without replacing: a hard link fails on an existing name.
  if (link(from.c_str(), to.c_str()) == 0) {
    if (unlink(from.c_str()) == 0) return 0;
    int err = errno;
    unlink(to.c_str());
    return err;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  // Neither is possible here; check the name just before renaming.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  if (rename(from.c_str(), to.c_str()) == 0) return 0;
  return errno;
}

}  // namespace

base::Result<std::string> MoveAside(const std::string& path, int64_t unix_seconds) {
  const std::string first = fmt::format("{}.bad-{}", path, unix_seconds);
  std::string backup = first;
  int err = RenameNoReplace(path, backup);
  for (int n = 2; err == EEXIST && n <= kMaxBackupCounter; ++n) {
    backup = fmt::format("{}-{}", first, n);
    err = RenameNoReplace(path, backup);
  }
  if (err != 0) return base::Fail(base::LinkError("rename", path, backup, err));
  return backup;
}

}  // namespace vantrell::platform::safefs
