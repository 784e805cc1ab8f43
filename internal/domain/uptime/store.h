// The monitor files of a workspace as the scheduler and the services reach them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/domain/apiclient/request.h"
#include "internal/domain/uptime/monitor.h"

namespace vantrell::domain::uptime {

inline const base::Error ErrMonitorNotFound = base::Error::Sentinel("монитор не найден");

// The content of one monitor file: the settings, the request the checks send, and the folder
// that holds the file (relative to the store's root; never stored).
struct MonitorEntry {
  Monitor monitor;
  apiclient::Request request;
  std::string folder;

  // The monitor normalised, then the request, whose name becomes the monitor's.
  MonitorEntry Normalize() const;
  // The monitor's rules, then the request's.
  base::Status Validate() const;
  friend bool operator==(const MonitorEntry&, const MonitorEntry&) = default;
};

inline constexpr std::string_view kNodeFolder = "folder";
inline constexpr std::string_view kNodeMonitor = "monitor";

// One node of the monitors tree.
struct Node {
  std::string id;    // "folder:" + path for a folder, the identifier for a monitor
  std::string kind;  // "folder" or "monitor"
  std::string name;
  std::string path;  // a folder's own path; for a monitor the folder that holds it
  std::string method;
  std::string url;
  bool paused = false;
  std::vector<Node> children;
  // Why a monitor file is not checked (it cannot be read, breaks the monitor rules, or
  // repeats another file's identifier); empty for a monitor that is.
  std::string problem;
  friend bool operator==(const Node&, const Node&) = default;
};

class Store {
 public:
  virtual ~Store() = default;
  virtual const std::string& Root() const = 0;
  virtual base::Result<std::vector<Node>> Tree(const base::Context& ctx) = 0;
  virtual base::Result<std::vector<MonitorEntry>> List(const base::Context& ctx) = 0;
  virtual base::Result<MonitorEntry> Get(const base::Context& ctx, const MonitorID& id) = 0;
  virtual base::Result<MonitorEntry> Save(const base::Context& ctx, std::string_view folder,
                                          const MonitorEntry& entry) = 0;
  // A monitor whose identifier was just made, so that no file can hold it yet: written into
  // `folder` without first looking the identifier up (a miss rescans the whole tree, which
  // made an import of many monitors quadratic).
  virtual base::Result<MonitorEntry> SaveNew(const base::Context& ctx, std::string_view folder,
                                             const MonitorEntry& entry) {
    return Save(ctx, folder, entry);
  }
  virtual base::Status Delete(const base::Context& ctx, const MonitorID& id) = 0;
  virtual base::Status Move(const base::Context& ctx, const MonitorID& id,
                            std::string_view folder) = 0;
  virtual base::Result<std::string> CreateFolder(const base::Context& ctx, std::string_view parent,
                                                 std::string_view name) = 0;
  virtual base::Result<std::string> EnsureFolder(std::string_view parent,
                                                 std::string_view name) = 0;
  virtual base::Result<std::string> RenameFolder(const base::Context& ctx, std::string_view path,
                                                 std::string_view name) = 0;
  virtual base::Result<std::string> MoveFolder(const base::Context& ctx, std::string_view path,
                                               std::string_view parent) = 0;
  virtual base::Status DeleteFolder(const base::Context& ctx, std::string_view path) = 0;
};

// The file form: the monitor's keys, then "request".
base::json::Value ToJson(const MonitorEntry& e);
// Every key ToJson of a monitor entry may write, as dotted paths ("request.url").
const std::vector<std::string>& MonitorEntryKeys();
base::Status FromJson(const base::json::Value& v, MonitorEntry& out);

}  // namespace vantrell::domain::uptime
