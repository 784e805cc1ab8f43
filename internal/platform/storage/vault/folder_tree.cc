#include "internal/platform/storage/vault/folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/platform/storage/vault/files.h"

namespace vantrell::platform::storage::vault {
namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes everything inside the open folder `fd` (named `path` in errors) without following
// any link: each entry is examined and opened relative to its folder.
base::Status RemoveContents(int fd, const std::string& path) {
  int list_fd = dup(fd);
  if (list_fd < 0) return base::Fail(base::PathError("open", path, errno));
  DIR* dir = fdopendir(list_fd);
  if (dir == nullptr) {
    int err = errno;
    close(list_fd);
    return base::Fail(base::PathError("open", path, err));
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = readdir(dir)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  int read_err = errno;
  closedir(dir);
  if (read_err != 0) return base::Fail(base::PathError("readdirent", path, read_err));

  for (const std::string& name : names) {
    std::string child = base::JoinPath(path, name);
    struct stat st;
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return base::Fail(base::PathError("lstat", child, errno));
    }
    if (S_ISDIR(st.st_mode)) {
      int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (errno == ENOENT) continue;
        return base::Fail(base::PathError("open", child, errno));
      }
      base::Status st_sub = RemoveContents(sub, child);
      close(sub);
      VT_RETURN_IF_ERROR(st_sub);
      if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return base::Fail(base::PathError("unlinkat", child, errno));
      }
    } else if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return base::Fail(base::PathError("unlinkat", child, errno));
    }
  }
  return base::Ok();
}

base::Status RemoveTree(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  base::Status st = RemoveContents(fd, path);
  close(fd);
  VT_RETURN_IF_ERROR(st);
  if (rmdir(path.c_str()) != 0 && errno != ENOENT) {
    return base::Fail(base::PathError("unlinkat", path, errno));
  }
  return base::Ok();
}

}  // namespace

base::Result<std::string> FolderTree::Within(std::string_view path) const {
  base::Result<std::string> abs = vault::Within(root, path);
  if (!abs) return base::Fail(outside);
  return abs;
}

base::Result<std::string> FolderTree::Existing(std::string_view path) const {
  VT_ASSIGN_OR_RETURN(std::string abs, Within(path));
  if (abs == base::CleanPath(root)) return base::Fail(outside);
  if (!IsFolder(abs)) return base::Fail(not_found);
  return abs;
}

base::Result<std::string> FolderTree::Create(std::string_view parent, std::string_view name) const {
  if (name_rule) VT_RETURN_IF_ERROR(name_rule(name));
  VT_ASSIGN_OR_RETURN(std::string parent_abs, Within(parent));
  std::string target = base::JoinPath(parent_abs, Slugify(name));
  if (!FileIsFree(target)) return base::Fail(exists);
  VT_RETURN_IF_ERROR(PrepareStoreFolder(root));
  if (base::Status st = base::MkdirAll(target, 0755); !st) {
    return base::Fail(base::Wrap("создать папку", st.error()));
  }
  return RelativeTo(root, target);
}

base::Result<std::string> FolderTree::Ensure(std::string_view parent, std::string_view name) const {
  VT_ASSIGN_OR_RETURN(std::string parent_abs, Within(parent));
  std::string target = base::JoinPath(parent_abs, Slugify(name));
  // A link in the folder's place would lead the store's writes elsewhere.
  VT_RETURN_IF_ERROR(Within(RelativeTo(root, target)));
  VT_RETURN_IF_ERROR(PrepareStoreFolder(root));
  if (base::Status st = base::MkdirAll(target, 0755); !st) {
    return base::Fail(base::Wrap("создать папку", st.error()));
  }
  return RelativeTo(root, target);
}

base::Result<std::string> FolderTree::Rename(std::string_view path, std::string_view name) const {
  if (name_rule) VT_RETURN_IF_ERROR(name_rule(name));
  VT_ASSIGN_OR_RETURN(std::string abs, Existing(path));
  std::string target = base::JoinPath(base::DirName(abs), Slugify(name));
  if (target == abs) return RelativeTo(root, abs);
  if (!FileIsFree(target)) return base::Fail(exists);
  if (base::Status st = RenameNoReplace(abs, target); !st) {
    if (base::IsExist(st.error())) return base::Fail(exists);
    return base::Fail(base::Wrap("переименовать папку", st.error()));
  }
  return RelativeTo(root, target);
}

base::Result<std::string> FolderTree::Move(std::string_view path, std::string_view target) const {
  VT_ASSIGN_OR_RETURN(std::string source, Existing(path));
  VT_ASSIGN_OR_RETURN(std::string dest, Within(target));
  if (dest != base::CleanPath(root) && !IsFolder(dest)) return base::Fail(not_found);
  if (dest == source || dest.starts_with(source + "/")) {
    return base::Fail(into_itself.value_or(outside));
  }
  std::string moved = base::JoinPath(dest, base::BaseName(source));
  if (moved == source) return RelativeTo(root, source);
  if (!FileIsFree(moved)) return base::Fail(exists);
  if (base::Status st = RenameNoReplace(source, moved); !st) {
    if (base::IsExist(st.error())) return base::Fail(exists);
    return base::Fail(base::Wrap("перенести папку", st.error()));
  }
  return RelativeTo(root, moved);
}

base::Status FolderTree::Remove(std::string_view path) const {
  VT_ASSIGN_OR_RETURN(std::string abs, Existing(path));
  if (base::Status st = RemoveTree(abs); !st) {
    return base::Fail(base::Wrap("удалить папку", st.error()));
  }
  return base::Ok();
}

}  // namespace vantrell::platform::storage::vault
