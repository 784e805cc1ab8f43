#include "internal/config/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/platform/safefs/safefs.h"

namespace vantrell::config {

base::Error NewRecoveredError(RecoveredError recovered) {
  std::string text =
      fmt::format("файл {} повреждён ({}) и отложен в {}, используются значения по умолчанию",
                  recovered.path, recovered.cause.Text(), recovered.backup);
  base::Error cause = recovered.cause;
  return base::Error::Typed(std::move(recovered), std::move(text), {std::move(cause)});
}

namespace internal {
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

base::Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  std::string data;
  char buf[16384];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return base::Fail(base::PathError("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

base::Status WritePrivate(const std::string& path, std::string_view data) {
  if (auto st = base::MkdirAll(base::DirName(path), 0700); !st) {
    return base::Fail(base::Wrap("создать каталог настроек", st.error()));
  }
  if (auto st = platform::safefs::WriteFile(path, data, 0600); !st) {
    return base::Fail(base::Wrapf(st.error(), "записать {}", base::BaseName(path)));
  }
  return base::Ok();
}

base::Error SetAsideAt(const std::string& path, const base::Error& cause, int64_t unix_seconds) {
  const std::string first = fmt::format("{}.bad-{}", path, unix_seconds);
  std::string backup = first;
  int err = RenameNoReplace(path, backup);
  for (int n = 2; err == EEXIST && n <= kMaxBackupCounter; ++n) {
    backup = fmt::format("{}-{}", first, n);
    err = RenameNoReplace(path, backup);
  }
  if (err != 0) {
    base::Status joined = base::Join({cause, base::LinkError("rename", path, backup, err)});
    return base::Error::Wrapping(
        fmt::format("файл {} повреждён, отложить его не удалось: {}", path, joined.error().Text()),
        joined.error());
  }
  return NewRecoveredError(RecoveredError{path, backup, cause});
}

base::Error SetAside(const std::string& path, const base::Error& cause) {
  return SetAsideAt(path, cause, static_cast<int64_t>(std::time(nullptr)));
}

}  // namespace internal
}  // namespace vantrell::config
