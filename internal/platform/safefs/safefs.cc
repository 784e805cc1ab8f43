#include "internal/platform/safefs/safefs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>

#include "internal/base/crypto.h"
#include "internal/base/path.h"
#include "internal/base/syserr.h"

namespace vantrell::platform::safefs {
namespace {

using base::Error;
using base::Result;
using base::Status;

// "%s: %w" with the name the refusal concerns.
Error Behind(std::string_view name, const Error& sentinel) { return base::Wrap(name, sentinel); }

Result<struct stat> Lstat(std::string_view path) {
  std::string p(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return base::Fail(base::PathError("lstat", path, errno));
  return st;
}

Status RequireRegular(std::string_view path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return base::Fail(Behind(base::BaseName(path), ErrSymlink));
  if (!S_ISREG(st.st_mode)) return base::Fail(Behind(base::BaseName(path), ErrNotRegular));
  return base::Ok();
}

// Removes the temporary file of a Replace unless the rename took it.
class TempGuard {
 public:
  explicit TempGuard(std::string path) : path_(std::move(path)) {}
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;
  ~TempGuard() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

constexpr int kTempTries = 10000;

// The steps on the temporary file: exact mode, content, flush, close.
Status Complete(File& tmp, unsigned mode, const WriteFunc& write) {
  if (::fchmod(tmp.fd(), mode) != 0) return base::Fail(base::PathError("chmod", tmp.path(), errno));
  VT_RETURN_IF_ERROR(write(tmp));
  VT_RETURN_IF_ERROR(tmp.Sync());
  return tmp.Close();
}

}  // namespace

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), info_(other.info_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    info_ = other.info_;
  }
  return *this;
}

File::~File() { (void)Close(); }

Result<size_t> File::Read(void* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return base::Fail(base::PathError("read", path_, errno));
  }
}

Status File::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t put = ::write(fd_, data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::PathError("write", path_, errno));
    }
    if (put == 0) return base::Fail("записано меньше, чем передано");
    data.remove_prefix(static_cast<size_t>(put));
  }
  return base::Ok();
}

Status File::Sync() {
  if (::fsync(fd_) != 0) return base::Fail(base::PathError("sync", path_, errno));
  return base::Ok();
}

Status File::Close() {
  if (fd_ < 0) return base::Ok();
  int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close reports an error: never retry it.
  if (::close(fd) != 0 && errno != EINTR) return base::Fail(base::PathError("close", path_, errno));
  return base::Ok();
}

Result<File> Open(std::string_view path) {
  VT_ASSIGN_OR_RETURN(struct stat before, Lstat(path));
  VT_RETURN_IF_ERROR(RequireRegular(path, before));

  // O_NOFOLLOW and O_NONBLOCK: whatever was swapped in after the check (a link, a named
  // pipe, a device) is neither followed nor waited on; the inode check below refuses it.
  std::string p(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return base::Fail(Behind(base::BaseName(path), ErrNotRegular));
    return base::Fail(base::PathError("open", path, errno));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_dev != before.st_dev || st.st_ino != before.st_ino) {
    ::close(fd);
    return base::Fail(Behind(base::BaseName(path), ErrNotRegular));
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    Error err = base::PathError("fcntl", path, errno);
    ::close(fd);
    return base::Fail(std::move(err));
  }
  return File(fd, std::move(p), st);
}

Status RequireSingleLink(const File& file) {
  if (file.info().st_nlink > 1) return base::Fail(Behind(base::BaseName(file.path()), ErrSymlink));
  return base::Ok();
}

Result<std::string> ReadFile(std::string_view path, int64_t limit) {
  VT_ASSIGN_OR_RETURN(File file, Open(path));
  return ReadOpened(file, limit);
}

Result<std::string> ReadOpened(File& file, int64_t limit) {
  const std::string_view path = file.path();
  if (file.Size() > limit) return base::Fail(Behind(base::BaseName(path), ErrTooLarge));

  // Here 0 <= size <= limit. Read at most limit + 1 bytes: one more than allowed tells
  // that the file grew after the size check.
  const uint64_t want =
      std::min<uint64_t>(static_cast<uint64_t>(limit) + 1, std::numeric_limits<size_t>::max());
  std::string out;
  out.resize(std::min<uint64_t>(want, static_cast<uint64_t>(file.Size()) + 1));
  size_t len = 0;
  while (len < want) {
    if (len == out.size()) {
      out.resize(std::min<uint64_t>(want, std::max<size_t>(out.size() * 2, 4096)));
    }
    VT_ASSIGN_OR_RETURN(size_t got, file.Read(out.data() + len, out.size() - len));
    if (got == 0) break;
    len += got;
  }
  if (static_cast<uint64_t>(len) > static_cast<uint64_t>(limit)) {
    return base::Fail(Behind(base::BaseName(path), ErrTooLarge));
  }
  out.resize(len);
  return out;
}

Status Replace(std::string_view path, unsigned mode, const WriteFunc& write) {
  const std::string name = base::BaseName(path);
  const std::string dir = base::DirName(path);

  unsigned perm = mode & 0777;
  if (auto st = Lstat(path); st && !S_ISLNK(st->st_mode)) perm = st->st_mode & 0777;

  const std::string prefix = "." + name + ".";
  std::string tmp_path;
  int fd = -1;
  for (int i = 0; i < kTempTries; ++i) {
    tmp_path =
        base::JoinPath(dir, prefix + std::to_string(base::RandomUint64() % 4294967296u) + ".tmp");
    fd = ::open(tmp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) break;
    if (errno != EEXIST) {
      return base::Fail(base::Wrapf(base::PathError("open", tmp_path, errno),
                                    "создать временный файл для {}", name));
    }
  }
  if (fd < 0) {
    return base::Fail(
        base::Wrapf(base::PathError("createtemp", base::JoinPath(dir, prefix + "*.tmp"), EEXIST),
                    "создать временный файл для {}", name));
  }
  TempGuard guard(tmp_path);
  File tmp(fd, tmp_path, {});

  if (Status done = Complete(tmp, perm, write); !done) {
    (void)tmp.Close();
    return base::Fail(base::Wrapf(done.error(), "записать {}", name));
  }
  std::string target(path);
  if (::rename(tmp_path.c_str(), target.c_str()) != 0) {
    return base::Fail(
        base::Wrapf(base::LinkError("rename", tmp_path, target, errno), "заменить {}", name));
  }
  guard.Release();
  return base::Ok();
}

Status WriteFile(std::string_view path, std::string_view data, unsigned mode) {
  return Replace(path, mode, [data](File& f) { return f.Write(data); });
}

Status CheckDir(std::string_view path) {
  auto st = Lstat(path);
  if (!st) {
    if (base::IsNotExist(st.error())) return base::Ok();
    return base::Fail(st.error());
  }
  if (S_ISLNK(st->st_mode)) return base::Fail(Behind(path, ErrSymlink));
  if (!S_ISDIR(st->st_mode)) return base::Fail(Behind(path, ErrNotDirectory));
  return base::Ok();
}

Status CheckFile(std::string_view path) {
  auto st = Lstat(path);
  if (!st) {
    if (base::IsNotExist(st.error())) return base::Ok();
    return base::Fail(st.error());
  }
  return RequireRegular(path, *st);
}

Status Within(std::string_view root, std::string_view path) {
  const std::string clean_root = base::CleanPath(root);
  const std::string clean_path = base::CleanPath(path);
  auto rel = base::RelPath(clean_root, clean_path);
  if (!rel || *rel == ".." || rel->starts_with("../") || base::IsAbsPath(*rel)) {
    return base::Fail(ErrOutsideRoot);
  }
  VT_RETURN_IF_ERROR(CheckDir(clean_root));

  std::string current = clean_root;
  std::string_view rest = *rel;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    std::string next = base::JoinPath(current, part);
    auto st = Lstat(next);
    if (!st) {
      if (base::IsNotExist(st.error())) return base::Ok();
      return base::Fail(st.error());
    }
    if (S_ISLNK(st->st_mode)) return base::Fail(Behind(next, ErrSymlink));
    current = std::move(next);
  }
  return base::Ok();
}

}  // namespace vantrell::platform::safefs
