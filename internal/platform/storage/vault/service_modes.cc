#include "internal/platform/storage/vault/service_modes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/platform/storage/vault/workspace.h"

namespace vantrell::platform::storage::vault {
namespace {

constexpr std::string_view kFailure =
    "закрыть служебную папку пространства от других пользователей";

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens the entry `name` of the folder `dirfd` without following a link and, when it is a
// regular file or a folder (as `want_folder` asks) that still gives rights to the group or
// others, takes them away through its own descriptor, so that an entry swapped meanwhile is
// never touched; the owner's rights stay. Whether the rights were changed.
bool Restrict(int dirfd, const std::string& folder, const std::string& name, bool want_folder,
              std::vector<base::Error>& failures) {
  struct stat before;
  if (::fstatat(dirfd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const bool is_folder = S_ISDIR(before.st_mode);
  if ((want_folder ? !is_folder : !S_ISREG(before.st_mode)) || (before.st_mode & 077) == 0) {
    return false;
  }
  const int flags =
      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (want_folder ? O_DIRECTORY : 0);
  const std::string path = base::JoinPath(folder, name);
  Fd fd(::openat(dirfd, name.c_str(), flags));
  if (fd.get() < 0) {
    failures.push_back(base::PathError("open", path, errno));
    return false;
  }
  struct stat after;
  if (::fstat(fd.get(), &after) != 0 || after.st_ino != before.st_ino ||
      after.st_dev != before.st_dev) {
    return false;
  }
  if (::fchmod(fd.get(), before.st_mode & 0700) != 0) {
    failures.push_back(base::PathError("chmod", path, errno));
    return false;
  }
  return true;
}

// The names in the folder `dirfd` (a duplicate descriptor is read, the given one stays open).
std::vector<std::string> Names(int dirfd) {
  std::vector<std::string> names;
  const int dup_fd = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return names;
  DIR* dir = ::fdopendir(dup_fd);
  if (dir == nullptr) {
    ::close(dup_fd);
    return names;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

base::Status MakeServiceFolderPrivate(std::string_view directory) {
  const Layout layout(directory);
  const std::string service = layout.ServiceFolder();
  std::vector<base::Error> failures;
  {
    Fd top(::open(layout.Directory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) return base::Ok();
    Restrict(top.get(), layout.Directory(), std::string(kServiceFolder), true, failures);
  }
  Fd dir(::open(service.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == ENOENT) return base::Ok();
    return base::Fail(base::PathError("open", service, errno));
  }
  bool bodies_opened = false;
  for (const std::string& name : Names(dir.get())) {
    if (name == kManifestFile || name == kIgnoreFile) continue;
    Restrict(dir.get(), service, name, false, failures);
    const bool opened = Restrict(dir.get(), service, name, true, failures);
    if (name == kBodiesFolder) bodies_opened = opened;
  }
  // This build makes the body folder private with its files: only a folder that was open to
  // others may hold files that are too, and only then is a folder of many thousand files read.
  Fd body_dir(bodies_opened ? ::openat(dir.get(), std::string(kBodiesFolder).c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                            : -1);
  if (body_dir.get() >= 0) {
    const std::string bodies = layout.Bodies();
    for (const std::string& name : Names(body_dir.get())) {
      Restrict(body_dir.get(), bodies, name, false, failures);
    }
  }
  if (failures.empty()) return base::Ok();
  return base::Fail(base::Wrap(kFailure, base::Error::Joined(failures)));
}

}  // namespace vantrell::platform::storage::vault
