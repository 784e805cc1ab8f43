// Records the front end receives and sends that several services share: the settings and
// the workspace records, with the helpers that build them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/codec.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/domain/workspace/recent.h"
#include "internal/domain/workspace/unreadable.h"
#include "internal/domain/workspace/workspace.h"

namespace vantrell::api {

struct ProxyDTO {
  std::string listen_address;  // "listenAddress"
  int64_t port = 0;
  bool auto_start = false;          // "autoStart"
  bool capture_web_socket = false;  // "captureWebSocket"
  int64_t max_inline_body = 0;      // "maxInlineBody"
};

struct TrafficDTO {
  int64_t retention_days = 0;  // "retentionDays"
  int64_t max_storage_mb = 0;  // "maxStorageMB"
};

struct UpdatesDTO {
  bool auto_check = false;     // "autoCheck"
  bool auto_download = false;  // "autoDownload"
  std::string channel;
};

// The settings as the page sees them: every setting but "version", "lastLaunchedBuild" and
// the skipped update version. A record from the page starts from zero values, so a key it
// leaves out becomes empty (and the whole record is then validated).
struct SettingsDTO {
  std::string appearance;
  std::string language;
  std::string log_level;               // "logLevel"
  bool reopen_last_workspace = false;  // "reopenLastWorkspace"
  std::string workspaces_location;     // "workspacesLocation"
  ProxyDTO proxy;
  TrafficDTO traffic;
  UpdatesDTO updates;
  bool window_restore_state = false;  // "windowRestoreState"
};

SettingsDTO ToSettingsDTO(const config::Config& c);
// Copies every field of the record onto the settings; the three settings the record does not
// carry keep their values.
void ApplySettingsDTO(config::Config& c, const SettingsDTO& dto);

json::Value ToJson(const SettingsDTO& dto);
base::Status FromJson(const json::Value& v, std::string_view path, SettingsDTO& out);

struct WorkspaceDTO {
  std::string id;
  std::string name;
  std::string directory;
  std::string display_directory;  // "displayDirectory"
  std::string created_at;         // "createdAt": RFC 3339, whole seconds, the record's zone
  bool trusted = false;
};

struct RecentWorkspaceDTO {
  std::string directory;
  std::string display_directory;
  std::string name;
  std::string opened_at;  // "openedAt"
  bool available = false;
};

// A file a store could not take: {"file", "problem"}.
struct UnreadableFileDTO {
  std::string file;
  std::string problem;
};

struct LocationDTO {
  std::string path;
  std::string display;
};

struct WorkspacePlanDTO {
  LocationDTO directory;
  LocationDTO parent;
  std::string problem;
  bool existing = false;
};

struct FilesChangedDTO {
  std::string workspace_id;  // "workspaceId"
  std::vector<std::string> areas;
  std::vector<std::string> paths;
};

json::Value ToJson(const WorkspaceDTO& dto);
json::Value ToJson(const RecentWorkspaceDTO& dto);
json::Value ToJson(const LocationDTO& dto);
json::Value ToJson(const UnreadableFileDTO& f);
std::vector<UnreadableFileDTO> UnreadableDTOs(
    const std::vector<domain::workspace::UnreadableFile>& files);
json::Value ToJson(const WorkspacePlanDTO& dto);
json::Value ToJson(const FilesChangedDTO& dto);

// The folder as shown: "~" for the home folder, "~/..." inside it, else the cleaned path.
// An empty path or home gives the path unchanged.
std::string DisplayPath(std::string_view path, std::string_view home);
WorkspaceDTO ToWorkspaceDTO(std::string_view home, const domain::workspace::Workspace& ws);
RecentWorkspaceDTO ToRecentWorkspaceDTO(std::string_view home,
                                        const domain::workspace::Recent& entry, bool available);
LocationDTO ToLocationDTO(std::string_view path, std::string_view home);
// The nearest folder at or above the cleaned path that exists (links followed); empty when
// there is none.
std::string ExistingAncestor(std::string_view path);

}  // namespace vantrell::api
