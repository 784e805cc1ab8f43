// The recent-workspaces list, kept in "recent-workspaces.json". A change becomes visible only
// after the file was written.
#pragma once

#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/config/store.h"
#include "internal/domain/workspace/recent.h"

namespace vantrell::config {

class RecentStore {
 public:
  using Recent = domain::workspace::Recent;

  RecentStore(const RecentStore&) = delete;
  RecentStore& operator=(const RecentStore&) = delete;

  // A copy of the entries, newest first.
  std::vector<Recent> List() const;
  // The newest entry; nothing when the list is empty.
  std::optional<Recent> Last() const;

  // The list rules of the workspace domain, applied and written under the write lock; when
  // the write fails, the list in memory stays as it was.
  base::Status Remember(const Recent& entry);
  base::Status Forget(std::string_view directory);
  base::Status Rename(std::string_view directory, std::string_view name);

  const std::string& path() const { return path_; }

 private:
  friend Loaded<RecentStore> LoadRecent(std::string_view path);
  explicit RecentStore(std::string path) : path_(std::move(path)) {}
  base::Status Change(const std::function<std::vector<Recent>(const std::vector<Recent>&)>& rule);
  base::Status Persist(const std::vector<Recent>& entries) const;

  mutable std::shared_mutex mu_;
  const std::string path_;
  std::vector<Recent> entries_;
};

// Reads the list; a missing file gives an empty list and writes nothing. A damaged file is
// moved aside as the settings file is (RecoveredError) and the list starts empty. Entries
// without a folder are dropped; nothing else is examined.
Loaded<RecentStore> LoadRecent(std::string_view path);

namespace internal {
// The file form: {"version": 1, "workspaces": [...]}, two-space JSON without a final line feed.
base::Result<std::string> EncodeRecent(const std::vector<domain::workspace::Recent>& entries);
base::Result<std::vector<domain::workspace::Recent>> DecodeRecent(std::string_view data);
}  // namespace internal

}  // namespace vantrell::config
