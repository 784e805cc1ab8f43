// Small regular files read whole once and handed out again from memory while the file is
// unchanged. Each use costs one lstat of the path: the kept bytes are reused only while the
// device, inode, size, link count and change and modification times are those seen when
// they were read, so a file replaced (rename over it, as editors and git do), rewritten,
// truncated, linked or swapped for a link is read again, through Open with all its checks.
// Bytes read while the file was too young to trust its times (a write within the same clock
// tick leaves them as they were) are served but not kept.
//
//   safefs::SmallFiles files;
//   base::Result<std::shared_ptr<const std::string>> bytes = files.Read(path, 1 << 20);
//   if (bytes && !*bytes) ...  // larger than the limit: open it instead
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/base/error.h"

namespace vantrell::platform::safefs {

class SmallFiles {
 public:
  // `settle`: how old a file's last change must be before its bytes are kept; `budget`: the
  // bytes kept at most (past it the kept files are dropped and kept afresh).
  explicit SmallFiles(std::chrono::milliseconds settle = std::chrono::seconds(2),
                      size_t budget = 32 * 1024 * 1024);

  // The whole content of the regular file at `path` when it holds at most `limit` bytes;
  // null for a larger file. Refusals and errors are those of Open; a file that grows past
  // `limit` while read gives ErrTooLarge.
  base::Result<std::shared_ptr<const std::string>> Read(std::string_view path, int64_t limit);

  // Forgets every kept file.
  void Clear();

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Kept {
    struct stat info;
    std::shared_ptr<const std::string> bytes;
  };

  std::chrono::milliseconds settle_;
  size_t budget_;
  std::mutex mu_;
  std::unordered_map<std::string, Kept, Hash, std::equal_to<>> kept_;
  size_t kept_bytes_ = 0;
};

}  // namespace vantrell::platform::safefs
