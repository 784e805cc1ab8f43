// The workspace record and the rules on names and folders.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/domain/workspace/capture.h"

namespace vantrell::domain::workspace {

inline constexpr size_t kMaxNameLength = 64;

inline const base::Error ErrWorkspaceNameEmpty =
    base::Error::Sentinel("имя рабочего пространства не может быть пустым");
inline const base::Error ErrWorkspaceNameTooLong = base::Error::Sentinel(
    fmt::format("имя рабочего пространства длиннее {} символов", kMaxNameLength));
inline const base::Error ErrWorkspaceDirectoryMissing =
    base::Error::Sentinel("папка рабочего пространства не задана");
inline const base::Error ErrWorkspaceDirectoryForbidden = base::Error::Sentinel(
    "корень диска и домашнюю папку нельзя сделать рабочим пространством — выберите или "
    "создайте отдельную папку");

// A workspace identifier: a random UUID for new workspaces, any non-empty text when stored.
class ID {
 public:
  ID() = default;
  explicit ID(std::string value) : value_(std::move(value)) {}
  const std::string& String() const { return value_; }
  bool Empty() const { return value_.empty(); }
  friend bool operator==(const ID&, const ID&) = default;

 private:
  std::string value_;
};

struct Workspace {
  ID id;
  std::string name;
  std::string directory;
  base::Time created_at;
  CaptureRules capture;
  // Whether this machine trusts the folder; never stored in the folder itself.
  bool trusted = false;

  // The name rule, then a folder that is not empty.
  base::Status Validate() const;
  // A copy with the trimmed name, validated; the record itself never changes.
  base::Result<Workspace> Rename(std::string_view new_name) const;
};

// A new record: trimmed name, capture mode "all" without hosts, not trusted; validated.
base::Result<Workspace> New(ID id, std::string_view name, std::string directory,
                            base::Time created_at);

// 1 to 64 characters after trimming Unicode white space.
base::Status ValidateName(std::string_view name);

// Refuses an empty folder, the file-system root ("." for a relative path) and the home
// folder, compared after lexical cleaning.
base::Status CheckDirectory(std::string_view directory, std::string_view home);

// The name proposed for a plain folder: its last element, trimmed, at most 64 characters.
// May be empty, which New then refuses.
std::string NameFromDirectory(std::string_view directory);

}  // namespace vantrell::domain::workspace
