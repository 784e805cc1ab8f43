#include "internal/platform/safefs/small_files.h"

#include <time.h>

#include "internal/platform/safefs/safefs.h"

namespace vantrell::platform::safefs {
namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the two descriptions are of one unchanged file.
bool Unchanged(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
         a.st_nlink == b.st_nlink && a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) &&
         SameTime(a.st_ctim, b.st_ctim);
}

// Whether the file's last change lies at least `settle` before now.
bool Settled(const struct stat& st, std::chrono::milliseconds settle) {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto at = [](const struct timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto newest = std::max(at(st.st_mtim), at(st.st_ctim));
  return at(now) - newest >= settle;
}

}  // namespace

SmallFiles::SmallFiles(std::chrono::milliseconds settle, size_t budget)
    : settle_(settle), budget_(budget) {}

void SmallFiles::Clear() {
  std::lock_guard lock(mu_);
  kept_.clear();
  kept_bytes_ = 0;
}

base::Result<std::shared_ptr<const std::string>> SmallFiles::Read(std::string_view path,
                                                                  int64_t limit) {
  struct stat now;
  {
    // The lookup allocates nothing for a usual path.
    char stack[512];
    const char* cpath = nullptr;
    std::string heap;
    if (path.size() < sizeof stack) {
      path.copy(stack, path.size());
      stack[path.size()] = '\0';
      cpath = stack;
    } else {
      heap.assign(path);
      cpath = heap.c_str();
    }
    if (::lstat(cpath, &now) == 0 && S_ISREG(now.st_mode)) {
      std::lock_guard lock(mu_);
      if (auto it = kept_.find(path); it != kept_.end() && Unchanged(it->second.info, now)) {
        return it->second.bytes;
      }
    }
  }
  // Not kept, or changed: read through Open and its checks. A file with a second name is
  // refused like a link: it may be any file of the user's, linked into the workspace.
  VT_ASSIGN_OR_RETURN(File file, Open(path));
  VT_RETURN_IF_ERROR(RequireSingleLink(file));
  if (file.Size() > limit) return std::shared_ptr<const std::string>();
  VT_ASSIGN_OR_RETURN(std::string out, ReadOpened(file, limit));
  const size_t len = out.size();
  auto bytes = std::make_shared<const std::string>(std::move(out));
  // Kept only when the file did not change while read and its times can be trusted.
  struct stat after;
  const bool keep = ::fstat(file.fd(), &after) == 0 && Unchanged(file.info(), after) &&
                    static_cast<int64_t>(len) == after.st_size && Settled(after, settle_) &&
                    len <= budget_;
  std::lock_guard lock(mu_);
  if (auto it = kept_.find(path); it != kept_.end()) {
    kept_bytes_ -= it->second.bytes->size();
    kept_.erase(it);
  }
  if (keep) {
    if (kept_bytes_ + len > budget_) {
      kept_.clear();
      kept_bytes_ = 0;
    }
    kept_.emplace(std::string(path), Kept{after, bytes});
    kept_bytes_ += len;
  }
  return bytes;
}

}  // namespace vantrell::platform::safefs
