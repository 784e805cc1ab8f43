// The one way the program reads and replaces files in folders that the user or another
// program can change (workspace folders, the per-user folders).
//
// - A symbolic link or a special file where a regular file or a folder is expected is
//   refused, never followed and never opened.
// - A read never takes more bytes than its caller allows.
// - A file is never rewritten in place: new content goes into a temporary file in the same
//   folder, is flushed to disk and renamed over the target.
//
// Refusals are the sentinels below, wrapped behind the name they concern; failures of the
// system pass up unchanged ("open /x: no such file or directory") so that callers can tell
// a missing file (base::IsNotExist) from a refused one. Nothing here keeps state: every
// function may run on any number of threads at once.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"

namespace vantrell::platform::safefs {

inline const base::Error ErrSymlink =
    base::Error::Sentinel("символическая ссылка вместо файла или папки не допускается");
inline const base::Error ErrNotRegular = base::Error::Sentinel("это не обычный файл");
inline const base::Error ErrNotDirectory = base::Error::Sentinel("это не папка");
inline const base::Error ErrTooLarge = base::Error::Sentinel("файл слишком большой");
inline const base::Error ErrOutsideRoot =
    base::Error::Sentinel("путь выходит за пределы разрешённой папки");

// An owned open file descriptor, closed by the destructor. Files from Open are read-only
// and carry the information of the open handle (fstat); the temporary file that Replace
// hands to its writer is write-only for the caller's purposes.
class File {
 public:
  File() = default;
  File(int fd, std::string path, const struct stat& info)
      : fd_(fd), path_(std::move(path)), info_(info) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The path the file was opened by (used in error texts).
  const std::string& path() const { return path_; }
  // The handle's information as read when the file was opened.
  const struct stat& info() const { return info_; }
  int64_t Size() const { return info_.st_size; }

  // Reads up to `n` bytes at the current offset; 0 means the end of the file. A failure
  // reads "read <path>: <errno text>".
  base::Result<size_t> Read(void* buf, size_t n);
  // Writes all of `data` ("write <path>: ..." on failure; "short write" when the system
  // takes fewer bytes without an error).
  base::Status Write(std::string_view data);
  // Flushes the file's data to disk ("sync <path>: ...").
  base::Status Sync();
  // Closes the descriptor ("close <path>: ..."); closing a closed file succeeds.
  base::Status Close();

 private:
  int fd_ = -1;
  std::string path_;
  struct stat info_ = {};
};

// Opens a regular file read-only. A symbolic link gives ErrSymlink and any other kind of
// file ErrNotRegular (behind the base name) without being opened; a path swapped between
// the check and the open gives ErrNotRegular. The open never blocks and never follows a
// final link.
base::Result<File> Open(std::string_view path);

// Refuses an open file that has more than one link with ErrSymlink behind its base name, as
// a symbolic link is refused: a hard link placed in a workspace folder makes another file of
// the user's (a private key, say) read and served as if it were the workspace's own.
base::Status RequireSingleLink(const File& file);

// The whole content of a regular file of at most `limit` bytes; a larger file gives
// ErrTooLarge behind the base name, decided from its size before anything is read. At most
// limit + 1 bytes are ever read.
base::Result<std::string> ReadFile(std::string_view path, int64_t limit);
// ReadFile's reading of a file already open (from its current offset, sized by the handle's
// information).
base::Result<std::string> ReadOpened(File& file, int64_t limit);

// Writes the whole new content into the open temporary file; its error ends Replace.
using WriteFunc = std::function<base::Status(File& tmp)>;

// Replaces `path` by a new file with the content that `write` writes. The new file gets
// the nine permission bits of an existing target (not a link), else exactly `mode` (not
// reduced by the umask). The content goes through ".<base>.<random>.tmp" in the same
// folder, flushed and renamed over the target; on any failure the temporary file is
// removed and the target is untouched. A link at the target is replaced, not followed.
// No folder is created.
base::Status Replace(std::string_view path, unsigned mode, const WriteFunc& write);

// Replace with `data` written in one write.
base::Status WriteFile(std::string_view path, std::string_view data, unsigned mode);

// Success when `path` is missing or a real folder; a link gives ErrSymlink and anything
// else ErrNotDirectory, behind the full path.
base::Status CheckDir(std::string_view path);

// Success when `path` is missing or a regular file; else ErrSymlink or ErrNotRegular behind
// the base name.
base::Status CheckFile(std::string_view path);

// Success when `path` lies at or below `root` (lexically) and no existing component of it
// below the root is a symbolic link (ErrSymlink behind the root joined with the components
// up to the link). A path outside gives ErrOutsideRoot, bare. The root itself must be
// missing or a real folder (CheckDir).
base::Status Within(std::string_view root, std::string_view path);

}  // namespace vantrell::platform::safefs
