#include "internal/api/dto.h"

#include <sys/stat.h>

#include "internal/base/path.h"

namespace vantrell::api {

SettingsDTO ToSettingsDTO(const config::Config& c) {
  SettingsDTO d;
  d.appearance = c.appearance;
  d.language = c.language;
  d.log_level = c.log_level;
  d.reopen_last_workspace = c.reopen_last_workspace;
  d.workspaces_location = c.workspaces_location;
  d.proxy.listen_address = c.proxy.listen_address;
  d.proxy.port = c.proxy.port;
  d.proxy.auto_start = c.proxy.auto_start;
  d.proxy.capture_web_socket = c.proxy.capture_web_socket;
  d.proxy.max_inline_body = c.proxy.max_inline_body;
  d.traffic.retention_days = c.traffic.retention_days;
  d.traffic.max_storage_mb = c.traffic.max_storage_mb;
  d.updates.auto_check = c.updates.auto_check;
  d.updates.auto_download = c.updates.auto_download;
  d.updates.channel = c.updates.channel;
  d.window_restore_state = c.window_restore_state;
  return d;
}

void ApplySettingsDTO(config::Config& c, const SettingsDTO& d) {
  c.appearance = d.appearance;
  c.language = d.language;
  c.log_level = d.log_level;
  c.reopen_last_workspace = d.reopen_last_workspace;
  c.workspaces_location = d.workspaces_location;
  c.proxy.listen_address = d.proxy.listen_address;
  c.proxy.port = d.proxy.port;
  c.proxy.auto_start = d.proxy.auto_start;
  c.proxy.capture_web_socket = d.proxy.capture_web_socket;
  c.proxy.max_inline_body = d.proxy.max_inline_body;
  c.traffic.retention_days = d.traffic.retention_days;
  c.traffic.max_storage_mb = d.traffic.max_storage_mb;
  c.updates.auto_check = d.updates.auto_check;
  c.updates.auto_download = d.updates.auto_download;
  c.updates.channel = d.updates.channel;
  c.window_restore_state = d.window_restore_state;
}

json::Value ToJson(const SettingsDTO& d) {
  json::Object proxy;
  proxy.emplace("listenAddress", d.proxy.listen_address);
  proxy.emplace("port", d.proxy.port);
  proxy.emplace("autoStart", d.proxy.auto_start);
  proxy.emplace("captureWebSocket", d.proxy.capture_web_socket);
  proxy.emplace("maxInlineBody", d.proxy.max_inline_body);
  json::Object traffic;
  traffic.emplace("retentionDays", d.traffic.retention_days);
  traffic.emplace("maxStorageMB", d.traffic.max_storage_mb);
  json::Object updates;
  updates.emplace("autoCheck", d.updates.auto_check);
  updates.emplace("autoDownload", d.updates.auto_download);
  updates.emplace("channel", d.updates.channel);
  json::Object o;
  o.emplace("appearance", d.appearance);
  o.emplace("language", d.language);
  o.emplace("logLevel", d.log_level);
  o.emplace("reopenLastWorkspace", d.reopen_last_workspace);
  o.emplace("workspacesLocation", d.workspaces_location);
  o.emplace("proxy", std::move(proxy));
  o.emplace("traffic", std::move(traffic));
  o.emplace("updates", std::move(updates));
  o.emplace("windowRestoreState", d.window_restore_state);
  return o;
}

namespace {

// A save carries the whole settings record: a field left out is named, rather than taken as
// its default and refused later for a value the user never sent.
base::Status Required(const json::ObjectReader& r, std::string_view key) {
  if (r.Find(key) == nullptr) {
    return base::Fail(base::Errorf("в настройках нет поля «{}»", r.KeyPath(key)));
  }
  return base::Ok();
}

template <typename T>
base::Status ReadRequired(const json::ObjectReader& r, std::string_view key, T& out) {
  VT_RETURN_IF_ERROR(Required(r, key));
  return r.Read(key, out);
}

base::Result<json::ObjectReader> RequiredObject(const json::ObjectReader& r, std::string_view key) {
  VT_RETURN_IF_ERROR(Required(r, key));
  return r.Object(key);
}

}  // namespace

base::Status FromJson(const json::Value& v, std::string_view path, SettingsDTO& out) {
  VT_ASSIGN_OR_RETURN(auto r, json::ObjectReader::Of(v, std::string(path)));
  VT_RETURN_IF_ERROR(ReadRequired(r, "appearance", out.appearance));
  VT_RETURN_IF_ERROR(ReadRequired(r, "language", out.language));
  VT_RETURN_IF_ERROR(ReadRequired(r, "logLevel", out.log_level));
  VT_RETURN_IF_ERROR(ReadRequired(r, "reopenLastWorkspace", out.reopen_last_workspace));
  VT_RETURN_IF_ERROR(ReadRequired(r, "workspacesLocation", out.workspaces_location));
  VT_ASSIGN_OR_RETURN(auto proxy, RequiredObject(r, "proxy"));
  VT_RETURN_IF_ERROR(ReadRequired(proxy, "listenAddress", out.proxy.listen_address));
  VT_RETURN_IF_ERROR(ReadRequired(proxy, "port", out.proxy.port));
  VT_RETURN_IF_ERROR(ReadRequired(proxy, "autoStart", out.proxy.auto_start));
  VT_RETURN_IF_ERROR(ReadRequired(proxy, "captureWebSocket", out.proxy.capture_web_socket));
  VT_RETURN_IF_ERROR(ReadRequired(proxy, "maxInlineBody", out.proxy.max_inline_body));
  VT_ASSIGN_OR_RETURN(auto traffic, RequiredObject(r, "traffic"));
  VT_RETURN_IF_ERROR(ReadRequired(traffic, "retentionDays", out.traffic.retention_days));
  VT_RETURN_IF_ERROR(ReadRequired(traffic, "maxStorageMB", out.traffic.max_storage_mb));
  VT_ASSIGN_OR_RETURN(auto updates, RequiredObject(r, "updates"));
  VT_RETURN_IF_ERROR(ReadRequired(updates, "autoCheck", out.updates.auto_check));
  VT_RETURN_IF_ERROR(ReadRequired(updates, "autoDownload", out.updates.auto_download));
  VT_RETURN_IF_ERROR(ReadRequired(updates, "channel", out.updates.channel));
  VT_RETURN_IF_ERROR(ReadRequired(r, "windowRestoreState", out.window_restore_state));
  return base::Ok();
}

json::Value ToJson(const WorkspaceDTO& d) {
  json::Object o;
  o.emplace("id", d.id);
  o.emplace("name", d.name);
  o.emplace("directory", d.directory);
  o.emplace("displayDirectory", d.display_directory);
  o.emplace("createdAt", d.created_at);
  o.emplace("trusted", d.trusted);
  return o;
}

json::Value ToJson(const RecentWorkspaceDTO& d) {
  json::Object o;
  o.emplace("directory", d.directory);
  o.emplace("displayDirectory", d.display_directory);
  o.emplace("name", d.name);
  o.emplace("openedAt", d.opened_at);
  o.emplace("available", d.available);
  return o;
}

json::Value ToJson(const UnreadableFileDTO& f) {
  json::Object o;
  o.emplace("file", f.file);
  o.emplace("problem", f.problem);
  return o;
}

std::vector<UnreadableFileDTO> UnreadableDTOs(
    const std::vector<domain::workspace::UnreadableFile>& files) {
  std::vector<UnreadableFileDTO> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back({f.file, f.problem});
  return out;
}

json::Value ToJson(const LocationDTO& d) {
  json::Object o;
  o.emplace("path", d.path);
  o.emplace("display", d.display);
  return o;
}

json::Value ToJson(const WorkspacePlanDTO& d) {
  json::Object o;
  o.emplace("directory", ToJson(d.directory));
  o.emplace("parent", ToJson(d.parent));
  o.emplace("problem", d.problem);
  o.emplace("existing", d.existing);
  return o;
}

json::Value ToJson(const FilesChangedDTO& d) {
  json::Object o;
  o.emplace("workspaceId", d.workspace_id);
  o.emplace("areas", api::ToJson(d.areas));
  o.emplace("paths", api::ToJson(d.paths));
  return o;
}

std::string DisplayPath(std::string_view path, std::string_view home) {
  if (path.empty() || home.empty()) return std::string(path);
  std::string p = base::CleanPath(path);
  std::string h = base::CleanPath(home);
  if (p == h) return "~";
  std::string prefix = h + "/";
  if (p.compare(0, prefix.size(), prefix) == 0) return "~" + p.substr(h.size());
  return p;
}

WorkspaceDTO ToWorkspaceDTO(std::string_view home, const domain::workspace::Workspace& ws) {
  WorkspaceDTO d;
  d.id = ws.id.String();
  d.name = ws.name;
  d.directory = ws.directory;
  d.display_directory = DisplayPath(ws.directory, home);
  d.created_at = base::FormatRfc3339(ws.created_at);
  d.trusted = ws.trusted;
  return d;
}

RecentWorkspaceDTO ToRecentWorkspaceDTO(std::string_view home,
                                        const domain::workspace::Recent& entry, bool available) {
  RecentWorkspaceDTO d;
  d.directory = entry.directory;
  d.display_directory = DisplayPath(entry.directory, home);
  d.name = entry.name;
  d.opened_at = base::FormatRfc3339(entry.opened_at);
  d.available = available;
  return d;
}

LocationDTO ToLocationDTO(std::string_view path, std::string_view home) {
  return LocationDTO{std::string(path), DisplayPath(path, home)};
}

std::string ExistingAncestor(std::string_view path) {
  std::string p = base::CleanPath(path);
  for (;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return p;
    std::string parent = base::DirName(p);
    if (parent == p) return "";
    p = std::move(parent);
  }
}

}  // namespace vantrell::api
