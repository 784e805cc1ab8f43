#include "internal/domain/workspace/workspace.h"

#include "internal/base/names.h"
#include "internal/base/path.h"
#include "internal/base/text.h"

namespace vantrell::domain::workspace {

base::Status ValidateName(std::string_view name) {
  std::string_view trimmed = base::TrimSpace(name);
  if (trimmed.empty()) return base::Fail(ErrWorkspaceNameEmpty);
  if (base::RuneCount(trimmed) > kMaxNameLength) return base::Fail(ErrWorkspaceNameTooLong);
  return base::CheckNameCharacters(trimmed);
}

base::Status Workspace::Validate() const {
  VT_RETURN_IF_ERROR(ValidateName(name));
  if (directory.empty()) return base::Fail(ErrWorkspaceDirectoryMissing);
  return base::Ok();
}

base::Result<Workspace> Workspace::Rename(std::string_view new_name) const {
  Workspace copy = *this;
  copy.name = std::string(base::TrimSpace(new_name));
  VT_RETURN_IF_ERROR(copy.Validate());
  return copy;
}

base::Result<Workspace> New(ID id, std::string_view name, std::string directory,
                            base::Time created_at) {
  Workspace w;
  w.id = std::move(id);
  w.name = std::string(base::TrimSpace(name));
  w.directory = std::move(directory);
  w.created_at = created_at;
  VT_RETURN_IF_ERROR(w.Validate());
  return w;
}

base::Status CheckDirectory(std::string_view directory, std::string_view home) {
  if (base::TrimSpace(directory).empty()) return base::Fail(ErrWorkspaceDirectoryMissing);
  std::string clean = base::CleanPath(directory);
  if (base::DirName(clean) == clean) return base::Fail(ErrWorkspaceDirectoryForbidden);
  if (!home.empty() && base::CleanPath(home) == clean) {
    return base::Fail(ErrWorkspaceDirectoryForbidden);
  }
  return base::Ok();
}

std::string NameFromDirectory(std::string_view directory) {
  std::string base_name = base::BaseName(base::CleanPath(directory));
  return std::string(base::TruncateRunes(base::TrimSpace(base_name), kMaxNameLength));
}

}  // namespace vantrell::domain::workspace
