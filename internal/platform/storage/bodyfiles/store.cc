#include "internal/platform/storage/bodyfiles/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "internal/base/path.h"
#include "internal/base/syserr.h"

namespace vantrell::platform::storage::bodyfiles {
namespace {

bool IsAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The body folder's own descriptor, never through a symbolic link. A missing folder gives
// an error for which IsNotExist holds.
base::Result<Fd> OpenFolder(const std::string& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return Fd(fd);
  int err = errno;
  if (err == ELOOP || err == ENOTDIR) {
    struct stat st;
    if (::lstat(root.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return base::Fail(base::Wrap(root, safefs::ErrSymlink));
    }
    if (err == ENOTDIR) return base::Fail(base::Wrap(root, safefs::ErrNotDirectory));
  }
  return base::Fail(base::PathError("open", root, err));
}

class BodyFile : public capture::SpoolFile {
 public:
  BodyFile(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  base::Status Write(std::string_view data) override {
    if (fd_.get() < 0) return base::Fail(base::PathError("write", path_, EBADF));
    while (!data.empty()) {
      ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::Fail(base::PathError("write", path_, errno));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return base::Ok();
  }

  base::Status Close() override {
    if (fd_.get() < 0) return base::Fail(base::PathError("close", path_, EBADF));
    if (::close(fd_.release()) != 0) return base::Fail(base::PathError("close", path_, errno));
    return base::Ok();
  }

 private:
  Fd fd_;
  std::string path_;
};

// The folder's entry names in name order ("." and ".." left out).
base::Result<std::vector<std::string>> ListNames(int dirfd, const std::string& root) {
  int dup_fd = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return base::Fail(base::PathError("open", root, errno));
  DIR* dir = ::fdopendir(dup_fd);
  if (dir == nullptr) {
    int err = errno;
    ::close(dup_fd);
    return base::Fail(base::PathError("open", root, err));
  }
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (e == nullptr) {
      int err = errno;
      ::closedir(dir);
      if (err != 0) return base::Fail(base::PathError("readdirent", root, err));
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The folder checked and opened for listing; nullopt when it does not exist.
base::Result<std::optional<Fd>> OpenForListing(const std::string& root) {
  VT_RETURN_IF_ERROR(safefs::CheckDir(root));
  auto dir = OpenFolder(root);
  if (!dir) {
    if (base::IsNotExist(dir.error())) return std::optional<Fd>();
    if (base::Is(dir.error(), safefs::ErrSymlink) ||
        base::Is(dir.error(), safefs::ErrNotDirectory)) {
      return base::Fail(dir.error());
    }
    return base::Fail(base::Wrap("прочитать каталог тел", dir.error()));
  }
  return std::optional<Fd>(std::move(*dir));
}

}  // namespace

bool ValidName(std::string_view name) {
  if (name.empty() || !IsAlnum(name.front())) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsAlnum(c) || c == '.' || c == '_' || c == '-'; });
}

base::Result<std::string> Store::Path(std::string_view name) const {
  if (!ValidName(name)) return base::Fail(ErrInvalidBodyName);
  VT_RETURN_IF_ERROR(safefs::CheckDir(root_));
  return base::JoinPath(root_, name);
}

base::Result<std::unique_ptr<capture::SpoolFile>> Store::Create(std::string_view name) {
  VT_ASSIGN_OR_RETURN(std::string path, Path(name));
  // Only the folder itself is ever made, never the folders above it: when they are gone the
  // workspace was moved or deleted, and nothing may appear at its old path again.
  // Captured bodies hold cookies, tokens and personal data: readable by their owner alone.
  if (::mkdir(root_.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Fail(base::Wrap("создать каталог тел", base::PathError("mkdir", root_, errno)));
  }
  auto dir = OpenFolder(root_);
  if (!dir) {
    if (base::Is(dir.error(), safefs::ErrSymlink) ||
        base::Is(dir.error(), safefs::ErrNotDirectory)) {
      return base::Fail(dir.error());
    }
    return base::Fail(base::Wrap("создать файл тела", dir.error()));
  }
  const std::string file(name);
  if (::unlinkat(dir->get(), file.c_str(), 0) != 0 && errno != ENOENT) {
    return base::Fail(base::Wrap("заменить файл тела", base::PathError("remove", path, errno)));
  }
  int fd = ::openat(dir->get(), file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
  if (fd < 0) {
    return base::Fail(base::Wrap("создать файл тела", base::PathError("open", path, errno)));
  }
  return std::unique_ptr<capture::SpoolFile>(new BodyFile(Fd(fd), std::move(path)));
}

base::Result<safefs::File> Store::Open(std::string_view name) const {
  VT_ASSIGN_OR_RETURN(std::string path, Path(name));
  auto dir = OpenFolder(root_);
  if (!dir) {
    if (base::IsNotExist(dir.error())) return base::Fail(ErrBodyFileNotFound);
    return base::Fail(base::Wrap("открыть файл тела", dir.error()));
  }
  // The safe layer's checks, relative to the folder's own descriptor: look at the entry
  // without following it, open it without following or blocking, and make sure the open
  // file is the one looked at.
  const std::string file(name);
  struct stat before;
  if (::fstatat(dir->get(), file.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return base::Fail(ErrBodyFileNotFound);
    return base::Fail(base::Wrap("открыть файл тела", base::PathError("lstat", path, errno)));
  }
  if (S_ISLNK(before.st_mode)) {
    return base::Fail(base::Wrap("открыть файл тела", base::Wrap(file, safefs::ErrSymlink)));
  }
  if (!S_ISREG(before.st_mode)) {
    return base::Fail(base::Wrap("открыть файл тела", base::Wrap(file, safefs::ErrNotRegular)));
  }
  int fd =
      ::openat(dir->get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return base::Fail(ErrBodyFileNotFound);
    if (errno == ELOOP) {
      return base::Fail(base::Wrap("открыть файл тела", base::Wrap(file, safefs::ErrSymlink)));
    }
    return base::Fail(base::Wrap("открыть файл тела", base::PathError("open", path, errno)));
  }
  Fd owned(fd);
  struct stat after;
  if (::fstat(fd, &after) != 0 || !S_ISREG(after.st_mode) || after.st_dev != before.st_dev ||
      after.st_ino != before.st_ino) {
    return base::Fail(base::Wrap("открыть файл тела", base::Wrap(file, safefs::ErrNotRegular)));
  }
  safefs::File opened(owned.release(), std::move(path), after);
  if (base::Status single = safefs::RequireSingleLink(opened); !single) {
    return base::Fail(base::Wrap("открыть файл тела", single.error()));
  }
  return opened;
}

void Store::Remove(std::string_view name) {
  if (!Path(name)) return;
  auto dir = OpenFolder(root_);
  if (!dir) return;
  (void)::unlinkat(dir->get(), std::string(name).c_str(), 0);
}

void Store::RemoveAll(const std::vector<std::string>& names) {
  for (const auto& name : names) Remove(name);
}

base::Result<int64_t> Store::TotalBytes() const {
  VT_ASSIGN_OR_RETURN(auto dir, OpenForListing(root_));
  if (!dir) return int64_t{0};
  auto names = ListNames(dir->get(), root_);
  if (!names) return base::Fail(base::Wrap("прочитать каталог тел", names.error()));
  int64_t total = 0;
  for (const auto& name : *names) {
    struct stat st;
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) total += st.st_size;
  }
  return total;
}

base::Result<int64_t> Store::Sweep(const std::function<bool(std::string_view)>& keep,
                                   const base::Time& cutoff,
                                   const std::optional<base::Time>& since) const {
  VT_ASSIGN_OR_RETURN(auto dir, OpenForListing(root_));
  if (!dir) return int64_t{0};
  auto names = ListNames(dir->get(), root_);
  if (!names) return base::Fail(base::Wrap("прочитать каталог тел", names.error()));
  int64_t removed = 0;
  for (const auto& name : *names) {
    if (!ValidName(name)) continue;
    struct stat st;
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    if (keep && keep(name)) continue;
    base::Time mtime = base::Time::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (mtime > cutoff) continue;
    if (since && mtime < *since) continue;
    if (::unlinkat(dir->get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace vantrell::platform::storage::bodyfiles
