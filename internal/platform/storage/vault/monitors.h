// The monitors of one workspace: one JSON file per monitor ("<slug>.monitor.json", the
// monitor's keys then "request") in nested folders below the root "monitors". A monitor is
// found by the identifier inside its file through an index that a missed lookup rebuilds;
// the lock guards only that index (a scan holds it throughout), file work runs outside it.
// A missing root is an empty store: listing never creates it, saving does.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/domain/uptime/store.h"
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

inline constexpr std::string_view kMonitorSuffix = ".monitor.json";

class Monitors final : public domain::uptime::Store {
 public:
  explicit Monitors(std::string root);

  const std::string& Root() const override { return root_; }
  base::Result<std::vector<domain::uptime::Node>> Tree(const base::Context& ctx) override;
  base::Result<std::vector<domain::uptime::MonitorEntry>> List(const base::Context& ctx) override;
  base::Result<domain::uptime::MonitorEntry> Get(const base::Context& ctx,
                                                 const domain::uptime::MonitorID& id) override;
  base::Result<domain::uptime::MonitorEntry> Save(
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
  struct Scan {
    std::vector<domain::uptime::Node> tree;
    std::vector<domain::uptime::MonitorEntry> list;
  };
  // Rebuilds the index from the files and gives the tree and the flat list.
  base::Result<Scan> ScanAll();
  base::Status ReadFolder(const std::string& abs, const std::string& rel,
                          std::vector<domain::uptime::Node>& nodes,
                          std::vector<domain::uptime::MonitorEntry>& list);
  // The path of the monitor's file: the index, else a rescan.
  base::Result<std::string> Locate(const domain::uptime::MonitorID& id);
  void Remember(const domain::uptime::MonitorID& id, std::string path);
  void ForgetIndex();

  std::string root_;
  FolderTree folders_;
  std::mutex mu_;
  std::map<domain::uptime::MonitorID, std::string> index_;
};

}  // namespace vantrell::platform::storage::vault
