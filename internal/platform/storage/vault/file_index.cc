#include "internal/platform/storage/vault/file_index.h"

#include <unistd.h>

#include <cerrno>

#include "internal/base/syserr.h"
#include "internal/platform/storage/vault/files.h"

namespace vantrell::platform::storage::vault {

FileIndex::FileIndex(std::string root, std::string suffix, FileIndexTexts texts)
    : root_(std::move(root)), suffix_(std::move(suffix)), texts_(std::move(texts)) {}

base::Result<std::vector<base::DirEntry>> FileIndex::List(const std::string& abs,
                                                          const std::string& rel) const {
  base::Result<std::vector<base::DirEntry>> entries = base::ReadDir(abs, rel.empty());
  if (!entries) return base::Fail(base::Wrapf(entries.error(), "прочитать каталог {}", rel));
  return entries;
}

base::Result<std::string> FileIndex::Locate(std::string_view id,
                                            const std::function<base::Status()>& rescan) {
  {
    std::lock_guard lock(mu_);
    auto it = index_.find(id);
    if (it != index_.end() && !FileIsFree(it->second)) return it->second;
  }
  VT_RETURN_IF_ERROR(rescan());
  std::lock_guard lock(mu_);
  auto it = index_.find(id);
  if (it == index_.end()) return base::Fail(texts_.not_found);
  return it->second;
}

std::string FileIndex::FolderOf(const std::string& path) const {
  return RelativeTo(base::CleanPath(root_), base::DirName(path));
}

void FileIndex::Remember(std::string_view id, std::string path) {
  std::lock_guard lock(mu_);
  index_.insert_or_assign(std::string(id), std::move(path));
}

void FileIndex::Forget(std::string_view id) {
  std::lock_guard lock(mu_);
  if (auto it = index_.find(id); it != index_.end()) index_.erase(it);
}

void FileIndex::Clear() {
  std::lock_guard lock(mu_);
  index_.clear();
}

base::Result<std::string> FileIndex::Place(const std::string& folder, std::string_view slug,
                                           const std::string& current,
                                           const base::json::Value& value) {
  VT_ASSIGN_OR_RETURN(std::string target,
                      UniquePath(folder, slug, suffix_, [&current](const std::string& p) {
                        return p == current || FileIsFree(p);
                      }));
  VT_RETURN_IF_ERROR(WriteJSON(target, value));
  if (!current.empty() && current != target && ::unlink(current.c_str()) != 0 && errno != ENOENT) {
    return base::Fail(
        base::Wrap(texts_.remove_previous, base::PathError("remove", current, errno)));
  }
  return target;
}

base::Result<std::string> FileIndex::Relocate(const std::string& path, const std::string& folder,
                                              std::string_view base) {
  if (base::Status st = base::MkdirAll(folder, 0755); !st) {
    return base::Fail(base::Wrap("создать папку", st.error()));
  }
  VT_ASSIGN_OR_RETURN(std::string target, UniquePath(folder, base, suffix_, FileIsFree));
  if (base::Status st = RenameNoReplace(path, target); !st) {
    return base::Fail(base::Wrap(texts_.move, st.error()));
  }
  return target;
}

}  // namespace vantrell::platform::storage::vault
