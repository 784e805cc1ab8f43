#include "internal/api/file_saver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

#include "internal/base/crypto.h"
#include "internal/base/path.h"
#include "internal/base/syserr.h"

namespace vantrell::api {
namespace {

class FdWriter final : public FileWriter {
 public:
  FdWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  base::Status Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::Fail(base::PathError("write", path_, errno));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return base::Ok();
  }

 private:
  int fd_;
  std::string path_;
};

// Follows symbolic links at `path` to the file they end at (which may not exist yet).
base::Result<std::string> FinalTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(current.c_str(), buf, sizeof(buf));
    if (n < 0) return base::Fail(base::PathError("readlink", current, errno));
    std::string target(buf, static_cast<size_t>(n));
    current = base::IsAbsPath(target) ? base::CleanPath(target)
                                      : base::JoinPath(base::DirName(current), target);
  }
  return base::Fail(base::PathError("open", path, ELOOP));
}

base::Status CloseFd(int fd, const std::string& path) {
  if (::close(fd) != 0 && errno != EINTR) return base::Fail(base::PathError("close", path, errno));
  return base::Ok();
}

// The Part's plain form: create or truncate the file itself, remove it when writing fails.
base::Status WriteInPlace(const std::string& path, const WriteFunc& write) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::Fail(base::Wrap("создать файл", base::PathError("open", path, errno)));
  FdWriter writer(fd, path);
  base::Status written = write(writer);
  if (!written) {
    ::close(fd);
    ::unlink(path.c_str());
    return base::Fail(base::Wrap("записать файл", written.error()));
  }
  base::Status closed = CloseFd(fd, path);
  if (!closed) return base::Fail(base::Wrap("записать файл", closed.error()));
  return base::Ok();
}

}  // namespace

base::Status WriteChosenFile(const std::string& chosen, const WriteFunc& write) {
  auto target_or = FinalTarget(chosen);
  if (!target_or) return base::Fail(base::Wrap("создать файл", target_or.error()));
  const std::string& target = *target_or;

  struct stat st {};
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A folder or a device is not replaced; writing to it in place reports the system's
    // own refusal.
    return WriteInPlace(target, write);
  }

  std::string temp =
      base::JoinPath(base::DirName(target), "." + base::BaseName(target) + "." +
                                                base::HexEncode(base::RandomBytes(6)) + ".tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  exists ? 0600 : 0666);
  if (fd < 0) return WriteInPlace(target, write);

  auto fail = [&](const base::Error& cause) -> base::Status {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return base::Fail(base::Wrap("записать файл", cause));
  };
  if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) {
    return fail(base::PathError("chmod", temp, errno));
  }
  FdWriter writer(fd, temp);
  base::Status written = write(writer);
  if (!written) return fail(written.error());
  if (::fsync(fd) != 0) return fail(base::PathError("fsync", temp, errno));
  int closing = fd;
  fd = -1;
  base::Status closed = CloseFd(closing, temp);
  if (!closed) return fail(closed.error());
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return fail(base::LinkError("rename", temp, target, errno));
  }
  return base::Ok();
}

void DesktopFileSaver::Attach(std::shared_ptr<Dialogs> dialogs) {
  std::unique_lock lock(mu_);
  dialogs_ = std::move(dialogs);
}

base::Result<std::string> DesktopFileSaver::Save(std::string_view suggested_name,
                                                 std::string_view title, const WriteFunc& write) {
  std::shared_ptr<Dialogs> dialogs;
  {
    std::shared_lock lock(mu_);
    dialogs = dialogs_;
  }
  if (!dialogs) return base::Fail("диалог сохранения недоступен");
  SaveDialog d;
  d.file_name = std::string(suggested_name);
  d.message = std::string(title);
  d.create_folders = true;
  auto chosen = dialogs->Save(d);
  if (!chosen) return base::Fail(base::Wrap("открыть диалог сохранения", chosen.error()));
  if (chosen->empty()) return base::Fail(ErrSaveCancelled);
  VT_RETURN_IF_ERROR(WriteChosenFile(*chosen, write));
  return *chosen;
}

}  // namespace vantrell::api
