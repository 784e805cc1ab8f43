// The pending-install record: what the next start needs to confirm a freshly installed
// build or to roll it back ("update-pending.json" in the per-user data folder; two-space
// JSON without a final newline, mode 0600, its folder 0700).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/platform/updater/install.h"

namespace vantrell::platform::updater {

struct Pending {
  std::string from;          // "from": the version that installed the update
  std::string to;            // "to": the version installed
  std::string installation;  // "installation"
  std::string backup;        // "backup": the previous build
  int64_t launches = 0;      // "launches": starts of the new build so far
  base::Time installed_at;   // "installedAt"

  // The installation named by the record, its kind taken from the disk.
  Installation Target() const;
  // Ok only when the backup is the installation's own backup sibling: a damaged or foreign
  // record must never name what gets removed or moved ("чужой путь резервной копии: PATH").
  base::Status CheckBackup() const;

  friend bool operator==(const Pending&, const Pending&) = default;
};

// Nothing (and no error) when the file does not exist.
base::Result<std::optional<Pending>> ReadPending(const std::string& path);
// Written to PATH.tmp and renamed over the path, so a reader never sees half a record.
base::Status WritePending(const std::string& path, const Pending& record);
// A missing file is no error.
base::Status RemovePending(const std::string& path);

}  // namespace vantrell::platform::updater
