// Files for unit tests: a private temporary folder, the umask of one test, whole-file reads and
// writes and the lstat facts tests compare.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace vantrell::testing {

// A fresh folder /tmp/PREFIX-XXXXXX. The destructor removes the whole tree, also when a test
// left folders without write or search permission; links in it are removed, never followed.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vt-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string At(std::string_view relative) const;
  std::string operator/(std::string_view relative) const { return At(relative); }

 private:
  std::string path_;
};

// Sets the umask and restores the previous one when it goes out of scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadAll(const std::string& path);

// Replaces the content of a file, creating it when missing; a file that cannot be opened
// fails the current test.
void WriteAll(const std::string& path, std::string_view data);

// The permission bits (07777) and the inode number of a path itself, not of a link's target.
// A path that does not exist fails the current test and gives 0.
mode_t ModeOf(const std::string& path);
ino_t InodeOf(const std::string& path);

}  // namespace vantrell::testing
