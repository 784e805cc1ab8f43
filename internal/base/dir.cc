#include "internal/base/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal/base/syserr.h"

namespace vantrell::base {

Result<std::vector<DirEntry>> ReadDir(const std::string& folder, bool follow) {
  const int fd =
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return Fail(PathError("open", folder, errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return Fail(PathError("open", folder, err));
  }
  std::vector<DirEntry> entries;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    const bool folder_entry =
        ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    entries.push_back(DirEntry{std::string(name), folder_entry});
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return Fail(PathError("readdirent", folder, err));
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& x, const DirEntry& y) { return x.name < y.name; });
  return entries;
}

}  // namespace vantrell::base
