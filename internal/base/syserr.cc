#include "internal/base/syserr.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string>

namespace vantrell::base {
namespace {

// The errno carried by a system error.
struct SysErrno {
  int err;
};

// The texts as the reference platform prints them on Linux. A fixed table rather than
// strerror: glibc's texts follow the locale and a few have changed wording over time.
constexpr std::array<std::string_view, 133> kErrnoTexts = {
    "",
    "operation not permitted",
    "no such file or directory",
    "no such process",
    "interrupted system call",
    "input/output error",
    "no such device or address",
    "argument list too long",
    "exec format error",
    "bad file descriptor",
    "no child processes",
    "resource temporarily unavailable",
    "cannot allocate memory",
    "permission denied",
    "bad address",
    "block device required",
    "device or resource busy",
    "file exists",
    "invalid cross-device link",
    "no such device",
    "not a directory",
    "is a directory",
    "invalid argument",
    "too many open files in system",
    "too many open files",
    "inappropriate ioctl for device",
    "text file busy",
    "file too large",
    "no space left on device",
    "illegal seek",
    "read-only file system",
    "too many links",
    "broken pipe",
    "numerical argument out of domain",
    "numerical result out of range",
    "resource deadlock avoided",
    "file name too long",
    "no locks available",
    "function not implemented",
    "directory not empty",
    "too many levels of symbolic links",
    "",
    "no message of desired type",
    "identifier removed",
    "channel number out of range",
    "level 2 not synchronized",
    "level 3 halted",
    "level 3 reset",
    "link number out of range",
    "protocol driver not attached",
    "no CSI structure available",
    "level 2 halted",
    "invalid exchange",
    "invalid request descriptor",
    "exchange full",
    "no anode",
    "invalid request code",
    "invalid slot",
    "",
    "bad font file format",
    "device not a stream",
    "no data available",
    "timer expired",
    "out of streams resources",
    "machine is not on the network",
    "package not installed",
    "object is remote",
    "link has been severed",
    "advertise error",
    "srmount error",
    "communication error on send",
    "protocol error",
    "multihop attempted",
    "RFS specific error",
    "bad message",
    "value too large for defined data type",
    "name not unique on network",
    "file descriptor in bad state",
    "remote address changed",
    "can not access a needed shared library",
    "accessing a corrupted shared library",
    ".lib section in a.out corrupted",
    "attempting to link in too many shared libraries",
    "cannot exec a shared library directly",
    "invalid or incomplete multibyte or wide character",
    "interrupted system call should be restarted",
    "streams pipe error",
    "too many users",
    "socket operation on non-socket",
    "destination address required",
    "message too long",
    "protocol wrong type for socket",
    "protocol not available",
    "protocol not supported",
    "socket type not supported",
    "operation not supported",
    "protocol family not supported",
    "address family not supported by protocol",
    "address already in use",
    "cannot assign requested address",
    "network is down",
    "network is unreachable",
    "network dropped connection on reset",
    "software caused connection abort",
    "connection reset by peer",
    "no buffer space available",
    "transport endpoint is already connected",
    "transport endpoint is not connected",
    "cannot send after transport endpoint shutdown",
    "too many references: cannot splice",
    "connection timed out",
    "connection refused",
    "host is down",
    "no route to host",
    "operation already in progress",
    "operation now in progress",
    "stale NFS file handle",
    "structure needs cleaning",
    "not a XENIX named type file",
    "no XENIX semaphores available",
    "is a named type file",
    "remote I/O error",
    "disk quota exceeded",
    "no medium found",
    "wrong medium type",
    "operation canceled",
    "required key not available",
    "key has expired",
    "key has been revoked",
    "key was rejected by service",
    "owner died",
    "state not recoverable",
    "operation not possible due to RF-kill",
};

Error SysError(std::string text, int err) { return Error::Typed(SysErrno{err}, std::move(text)); }

}  // namespace

std::string ErrnoText(int err) {
  if (err >= 0 && static_cast<std::size_t>(err) < kErrnoTexts.size() &&
      !kErrnoTexts[static_cast<std::size_t>(err)].empty()) {
    return std::string(kErrnoTexts[static_cast<std::size_t>(err)]);
  }
  return "errno " + std::to_string(err);
}

Error PathError(std::string_view op, std::string_view path, int err) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(ErrnoText(err));
  return SysError(std::move(text), err);
}

Error LinkError(std::string_view op, std::string_view from, std::string_view to, int err) {
  std::string text;
  text.append(op).append(" ").append(from).append(" ").append(to).append(": ");
  text.append(ErrnoText(err));
  return SysError(std::move(text), err);
}

Error SyscallError(std::string_view op, int err) {
  std::string text;
  text.append(op).append(": ").append(ErrnoText(err));
  return SysError(std::move(text), err);
}

int Errno(const Error& err) {
  const SysErrno* e = As<SysErrno>(err);
  return e == nullptr ? 0 : e->err;
}

bool IsNotExist(const Error& err) { return Errno(err) == ENOENT; }

bool IsExist(const Error& err) {
  int e = Errno(err);
  return e == EEXIST || e == ENOTEMPTY;
}

bool IsPermission(const Error& err) {
  int e = Errno(err);
  return e == EACCES || e == EPERM;
}

Status MkdirAll(std::string_view path, unsigned mode) {
  const std::string p(path);
  struct stat st {};
  // Fast path: it exists (following links) and is a folder, or it is something else.
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(PathError("mkdir", p, ENOTDIR));
  }
  // Make sure the parent exists, then create this one.
  std::size_t i = p.size();
  while (i > 0 && p[i - 1] == '/') --i;  // trailing slashes
  std::size_t j = i;
  while (j > 0 && p[j - 1] != '/') --j;  // the last element
  if (j > 1) {
    VT_RETURN_IF_ERROR(MkdirAll(std::string_view(p).substr(0, j - 1), mode));
  }
  if (::mkdir(p.c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
    int err = errno;
    // "a/." and a folder made by someone else meanwhile are fine.
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return Fail(PathError("mkdir", p, err));
  }
  return Ok();
}

}  // namespace vantrell::base
