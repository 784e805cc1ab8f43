#include "internal/platform/storage/vault/file_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/syserr.h"
#include "internal/platform/storage/vault/files.h"

namespace vantrell::platform::storage::vault {

FileIndex::FileIndex(std::string root, std::string suffix, FileIndexTexts texts,
                     std::function<base::Status()> rescan, const std::vector<std::string>& keys)
    : root_(std::move(root)),
      suffix_(std::move(suffix)),
      texts_(std::move(texts)),
      rescan_(std::move(rescan)),
      keys_(keys),
      known_(root_) {}

base::Result<std::vector<base::DirEntry>> FileIndex::List(const std::string& abs,
                                                          const std::string& rel) const {
  base::Result<std::vector<base::DirEntry>> entries = base::ReadDir(abs, rel.empty());
  if (!entries) return base::Fail(base::Wrapf(entries.error(), "прочитать каталог {}", rel));
  return entries;
}

base::Result<bool> FileIndex::PrepareRoot() const {
  struct stat st;
  return ::stat(root_.c_str(), &st) == 0 || errno != ENOENT;
}

base::Result<std::string> FileIndex::Locate(std::string_view id) {
  {
    std::lock_guard lock(mu_);
    auto it = index_.find(id);
    if (it != index_.end() && !FileIsFree(it->second)) return it->second;
  }
  VT_RETURN_IF_ERROR(rescan_());
  std::lock_guard lock(mu_);
  auto it = index_.find(id);
  if (it == index_.end()) return base::Fail(texts_.not_found);
  return it->second;
}

std::string FileIndex::FolderOf(const std::string& path) const {
  return RelativeTo(base::CleanPath(root_), base::DirName(path));
}

void FileIndex::Remember(std::string_view id, std::string path) {
  known_.Remember(id, path);
  std::lock_guard lock(mu_);
  index_.insert_or_assign(std::string(id), std::move(path));
}

void FileIndex::Forget(std::string_view id) {
  known_.Forget(id);
  std::lock_guard lock(mu_);
  if (auto it = index_.find(id); it != index_.end()) index_.erase(it);
}

void FileIndex::Clear() {
  std::lock_guard lock(mu_);
  index_.clear();
}

base::Result<std::string> FileIndex::Save(
    std::string_view id, std::string_view slug, const base::json::Value& value,
    const std::function<base::Result<std::string>()>& new_folder, Identity identity) {
  std::string current;
  std::string folder;
  base::Result<std::string> found = base::Fail(texts_.not_found);
  if (identity == Identity::kAny) found = Locate(id);
  if (found) {
    current = std::move(*found);
    folder = base::DirName(current);
  } else if (base::Is(found.error(), texts_.not_found)) {
    VT_ASSIGN_OR_RETURN(folder, NewFolder(new_folder));
  } else {
    return base::Fail(std::move(found).error());
  }
  VT_ASSIGN_OR_RETURN(std::string path, Place(folder, slug, current, value));
  Remember(id, path);
  return path;
}

base::Result<std::string> FileIndex::NewFolder(
    const std::function<base::Result<std::string>()>& new_folder) const {
  VT_ASSIGN_OR_RETURN(std::string folder, new_folder());
  VT_RETURN_IF_ERROR(PrepareStoreFolder(root_));
  if (base::Status st = base::MkdirAll(folder, 0755); !st) {
    return base::Fail(base::Wrap("создать папку", st.error()));
  }
  return folder;
}

base::Status FileIndex::Delete(std::string_view id) {
  VT_ASSIGN_OR_RETURN(std::string path, Locate(id));
  if (::unlink(path.c_str()) != 0) {
    return base::Fail(base::Wrap(texts_.remove, base::PathError("remove", path, errno)));
  }
  Forget(id);
  return base::Ok();
}

base::Status FileIndex::Move(
    std::string_view id, const std::function<base::Result<std::string>()>& folder,
    const std::function<base::Result<std::string>(const std::string&)>& base_of) {
  VT_ASSIGN_OR_RETURN(std::string path, Locate(id));
  VT_ASSIGN_OR_RETURN(std::string target, folder());
  if (base::CleanPath(base::DirName(path)) == base::CleanPath(target)) return base::Ok();
  VT_ASSIGN_OR_RETURN(std::string name, base_of(path));
  VT_ASSIGN_OR_RETURN(std::string moved, Relocate(path, target, name));
  Remember(id, std::move(moved));
  return base::Ok();
}

base::Result<std::string> FileIndex::Place(const std::string& folder, std::string_view slug,
                                           const std::string& current,
                                           const base::json::Value& value) {
  VT_RETURN_IF_ERROR(PrepareStoreFolder(root_));
  VT_ASSIGN_OR_RETURN(std::string target,
                      UniquePath(folder, slug, suffix_, [&current](const std::string& p) {
                        return p == current || FileIsFree(p);
                      }));
  VT_RETURN_IF_ERROR(RewriteJSON(target, value, keys_, current));
  if (!current.empty() && current != target && ::unlink(current.c_str()) != 0 && errno != ENOENT) {
    return base::Fail(
        base::Wrap(texts_.remove_previous, base::PathError("remove", current, errno)));
  }
  return target;
}

base::Result<std::string> FileIndex::Relocate(const std::string& path, const std::string& folder,
                                              std::string_view base) {
  VT_RETURN_IF_ERROR(PrepareStoreFolder(root_));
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
