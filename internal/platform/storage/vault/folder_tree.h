// Folder operations below a store's root, with the store's own name rule and errors. Paths
// given and returned are relative to the root with "/" separators; "" is the root itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vantrell::platform::storage::vault {

struct FolderTree {
  std::string root;  // absolute
  std::function<base::Status(std::string_view name)> name_rule;
  base::Error exists;
  base::Error not_found;
  base::Error outside;
  // For stores that move folders: moving a folder into itself or below it.
  std::optional<base::Error> into_itself;

  // The absolute folder for `path`; any refusal of vault::Within becomes `outside`.
  base::Result<std::string> Within(std::string_view path) const;
  // Within, then: the root itself is `outside`, a missing path or one that is not a folder
  // is `not_found`.
  base::Result<std::string> Existing(std::string_view path) const;

  // A new folder named by the slug of `name` inside `parent` (created with its parents).
  base::Result<std::string> Create(std::string_view parent, std::string_view name) const;
  // Like Create without the name rule; an existing folder is returned as it is.
  base::Result<std::string> Ensure(std::string_view parent, std::string_view name) const;
  // Gives the folder the slug of `name` in the same parent; the same slug changes nothing.
  base::Result<std::string> Rename(std::string_view path, std::string_view name) const;
  // Moves the folder into `target` (the root or an existing folder), keeping its name.
  base::Result<std::string> Move(std::string_view path, std::string_view target) const;
  // Deletes the folder with everything in it; links inside are removed, never followed.
  base::Status Remove(std::string_view path) const;
};

}  // namespace vantrell::platform::storage::vault
