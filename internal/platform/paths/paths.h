// The per-user folders of the program, found by the XDG base-directory rules.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace vantrell::platform::paths {

// The five folders, fixed after Resolve and read without a lock.
struct Layout {
  std::string Home;    // $HOME as given
  std::string Data;    // $XDG_DATA_HOME or ~/.local/share, then "vantrell"
  std::string Config;  // $XDG_CONFIG_HOME or ~/.config, then "vantrell"
  std::string Cache;   // $XDG_CACHE_HOME or ~/.cache, then "vantrell"
  std::string Logs;    // "logs" in Data

  // "settings.json" in Config.
  std::string ConfigFile() const;
  // "recent-workspaces.json" in Config.
  std::string RecentWorkspacesFile() const;
  // "workspaces" in Data: one folder of machine-local state per workspace folder.
  std::string WorkspaceStates() const;
  // "Documents/Vantrell" in Home: where new workspaces are proposed by default.
  std::string DefaultWorkspacesLocation() const;
  // The log file of a process started at `start`: LogFileName in Logs.
  std::string LogFile(const base::Time& start) const;
  // "Certificates" in Data: the local root authority.
  std::string Certificates() const;
  // "update-pending.json" in Data.
  std::string UpdatePendingFile() const;
  // "updates" in Cache.
  std::string Updates() const;
};

// "vantrell-YYYY-MM-DD.log" for the date of `t` in its own offset (pass local time).
std::string LogFileName(const base::Time& t);

// Reads one environment variable; an unset variable gives "".
using Getenv = std::function<std::string(std::string_view name)>;
// The process environment (getenv).
std::string ProcessGetenv(std::string_view name);

// Computes the layout and creates Data, Config, Cache and Logs (in this order, with missing
// parents, mode 0700 less the umask; existing folders keep their mode). An empty variable
// counts as unset; a set one is used unchanged, even when relative.
base::Result<Layout> Resolve(const Getenv& getenv = ProcessGetenv);

}  // namespace vantrell::platform::paths
