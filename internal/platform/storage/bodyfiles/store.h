// Captured body files: one flat folder per workspace (".vantrell/bodies"), one file per
// spilled body side, named "<exchange id>.request" or "<exchange id>.response".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/platform/capture/capture.h"
#include "internal/platform/safefs/safefs.h"

namespace vantrell::platform::storage::bodyfiles {

inline const base::Error ErrInvalidBodyName = base::Error::Sentinel("недопустимое имя файла тела");
inline const base::Error ErrBodyFileNotFound = base::Error::Sentinel("файл тела не найден");

// Whether `name` matches "^[A-Za-z0-9][A-Za-z0-9._-]*$".
bool ValidName(std::string_view name);

// The body files of one workspace. Keeps no state besides its folder; every operation
// refuses a folder that is a symbolic link or not a folder, and works relative to the
// folder's own descriptor so that a swapped link cannot redirect it.
class Store : public capture::Spool {
 public:
  explicit Store(std::string root) : root_(std::move(root)) {}

  const std::string& Root() const { return root_; }

  // The file's full path (whether it exists is not checked).
  base::Result<std::string> Path(std::string_view name) const;
  // A new empty file for writing, replacing one of that name; the caller writes and closes.
  // A missing folder is made, one level only: its parent must exist.
  base::Result<std::unique_ptr<capture::SpoolFile>> Create(std::string_view name) override;
  // The file opened for reading (a regular file, never through a link, refused as a link is
  // when it has a second hard link); ErrBodyFileNotFound
  // when it is missing.
  base::Result<safefs::File> Open(std::string_view name) const;
  // Deletes the file; every error is ignored.
  void Remove(std::string_view name) override;
  void RemoveAll(const std::vector<std::string>& names);
  // The total size of the regular files in the folder; 0 when it does not exist.
  base::Result<int64_t> TotalBytes() const;
  // Deletes the regular files with valid names that `keep` does not claim and that were
  // last modified no later than `cutoff` and, with `since`, not before it; returns how many
  // were deleted.
  base::Result<int64_t> Sweep(const std::function<bool(std::string_view)>& keep,
                              const base::Time& cutoff,
                              const std::optional<base::Time>& since = std::nullopt) const;

 private:
  std::string root_;
};

}  // namespace vantrell::platform::storage::bodyfiles
