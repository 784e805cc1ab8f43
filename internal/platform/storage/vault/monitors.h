// The monitors of one workspace: one JSON file per monitor ("<slug>.monitor.json", the
// monitor's keys then "request") in nested folders below the root "monitors", kept on the
// shared file index. A monitor is found by the identifier inside its file through the index,
// which a missed lookup rebuilds. A rescan reads again only the files that changed since the
// previous one. A missing root is an empty store: listing never creates it, saving does.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/uptime/store.h"
#include "internal/platform/storage/vault/file_cache.h"
#include "internal/platform/storage/vault/file_index.h"
#include "internal/platform/storage/vault/folder_tree.h"

namespace vantrell::platform::storage::vault {

inline const base::Error ErrOutsideMonitors =
    base::Error::Sentinel("путь выходит за пределы мониторинга");
inline const base::Error ErrMonitorFolderExists =
    base::Error::Sentinel("папка с таким именем уже существует");
inline const base::Error ErrMonitorFolderNotFound = base::Error::Sentinel("папка не найдена");
inline const base::Error ErrMonitorFolderIntoItself =
    base::Error::Sentinel("папку нельзя перенести внутрь неё самой");
inline const base::Error ErrMonitorNoID = base::Error::Sentinel("у монитора нет идентификатора");
// A monitor file whose identifier another file holds, and that could not be given its own.
inline const base::Error ErrDuplicateMonitorID =
    base::Error::Sentinel("повторяющийся идентификатор монитора");

inline constexpr std::string_view kMonitorSuffix = ".monitor.json";

class Monitors final : public domain::uptime::Store {
 public:
  // One file as a scan read it; `problem` says why it is not checked (empty when it is).
  struct Listed {
    domain::uptime::MonitorEntry entry;
    std::string problem;
  };

 public:
  // `settle`: how long a file must have been left alone before a rescan trusts what an earlier
  // one read from it (tests shorten it).
  explicit Monitors(std::string root, std::chrono::nanoseconds settle = kFileSettle);

  const std::string& Root() const override { return index_.Root(); }
  base::Result<std::vector<domain::uptime::Node>> Tree(const base::Context& ctx) override;
  base::Result<std::vector<domain::uptime::MonitorEntry>> List(const base::Context& ctx) override;
  base::Result<domain::uptime::MonitorEntry> Get(const base::Context& ctx,
                                                 const domain::uptime::MonitorID& id) override;
  base::Result<domain::uptime::MonitorEntry> Save(
      const base::Context& ctx, std::string_view folder,
      const domain::uptime::MonitorEntry& entry) override;
  base::Result<domain::uptime::MonitorEntry> SaveNew(
      const base::Context& ctx, std::string_view folder,
      const domain::uptime::MonitorEntry& entry) override;
  base::Status Delete(const base::Context& ctx, const domain::uptime::MonitorID& id) override;
  base::Status Move(const base::Context& ctx, const domain::uptime::MonitorID& id,
                    std::string_view folder) override;
  base::Result<std::string> CreateFolder(const base::Context& ctx, std::string_view parent,
                                         std::string_view name) override;
  base::Result<std::string> EnsureFolder(std::string_view parent, std::string_view name) override;
  base::Result<std::string> RenameFolder(const base::Context& ctx, std::string_view path,
                                         std::string_view name) override;
  base::Result<std::string> MoveFolder(const base::Context& ctx, std::string_view path,
                                       std::string_view parent) override;
  base::Status DeleteFolder(const base::Context& ctx, std::string_view path) override;

 private:
  base::Result<domain::uptime::MonitorEntry> Write(std::string_view folder,
                                                   const domain::uptime::MonitorEntry& entry,
                                                   FileIndex::Identity identity);
  // Rebuilds the index from the files and gives the tree; with `list`, also every monitor in
  // the order its file was met.
  base::Result<std::vector<domain::uptime::Node>> Scan(
      std::vector<domain::uptime::MonitorEntry>* list);

  FileIndex index_;
  FolderTree folders_;
  // The normalised entries of the files at the last scan; used only inside the index's scans,
  // under its lock.
  FileCache<Listed> read_;
};

}  // namespace vantrell::platform::storage::vault
