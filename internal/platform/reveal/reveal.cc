#include "internal/platform/reveal/reveal.h"

#include <sys/stat.h>

#include <cerrno>

#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/syserr.h"

namespace vantrell::platform::reveal {

base::Result<std::string> FolderToShow(std::string_view path) {
  std::string cleaned = base::CleanPath(path);
  struct stat st {};
  if (::lstat(cleaned.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return base::Fail(base::Error::Wrapping(
          fmt::format("{}: {}", ErrPathNotFound.Text(), cleaned), ErrPathNotFound));
    }
    return base::Fail(base::PathError("lstat", cleaned, errno));
  }
  if (::stat(cleaned.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return cleaned;
  return base::DirName(cleaned);
}

base::Status InFileManager(std::string_view path, const Starter& start) {
  VT_ASSIGN_OR_RETURN(std::string folder, FolderToShow(path));
  std::vector<std::string> argv = {"xdg-open", folder};
  base::Status started = start ? start(argv) : base::StartDetached(argv);
  if (!started) return base::Fail(base::Wrap("показать в файловом менеджере", started.error()));
  return base::Ok();
}

}  // namespace vantrell::platform::reveal
