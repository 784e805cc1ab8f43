#include "internal/config/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/platform/safefs/aside.h"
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

base::Result<std::string> ReadWholeFile(const std::string& path) {
  // Opened without waiting: a named pipe put in the file's place must not hold the start up.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return base::Fail(base::Error::Wrapping(
        fmt::format("{}: {}", base::BaseName(path), platform::safefs::ErrNotRegular.Text()),
        platform::safefs::ErrNotRegular));
  }
  const auto too_large = [&] {
    return base::Fail(base::Error::Wrapping(
        fmt::format("{}: {}", base::BaseName(path), platform::safefs::ErrTooLarge.Text()),
        platform::safefs::ErrTooLarge));
  };
  if (st.st_size > kMaxFile) {
    close(fd);
    return too_large();
  }
  std::string data;
  char buf[16384];
  while (true) {
    if (static_cast<int64_t>(data.size()) > kMaxFile) {
      close(fd);
      return too_large();
    }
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
  base::Result<std::string> backup = platform::safefs::MoveAside(path, unix_seconds);
  if (!backup) {
    base::Status joined = base::Join({cause, backup.error()});
    return base::Error::Wrapping(
        fmt::format("файл {} повреждён, отложить его не удалось: {}", path, joined.error().Text()),
        joined.error());
  }
  return NewRecoveredError(RecoveredError{path, *backup, cause});
}

base::Error SetAside(const std::string& path, const base::Error& cause) {
  return SetAsideAt(path, cause, static_cast<int64_t>(std::time(nullptr)));
}

}  // namespace internal
}  // namespace vantrell::config
