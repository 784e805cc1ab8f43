#include "internal/api/registry.h"

#include <array>
#include <unordered_map>

namespace vantrell::api {
namespace {

constexpr MethodSpec M(std::string_view service, std::string_view method,
                       std::string_view params = "") {
  return MethodSpec{service, method, params, MethodId(service, method)};
}

constexpr std::array<std::string_view, 12> kServices = {
    "SystemService",     "SettingsService",   "WorkspaceService", "ProxyService",
    "TrafficService",    "ClientService",     "NotesService",     "MocksService",
    "MockServerService", "BreakpointService", "UpdateService",    "MonitoringService",
};

constexpr auto kMethods = std::to_array<MethodSpec>({
    // SystemService
    M("SystemService", "ChooseBodyFile"),
    M("SystemService", "Info"),
    M("SystemService", "LicenseAgreement"),
    M("SystemService", "OpenURL", "link"),
    M("SystemService", "OpenWebsite"),
    M("SystemService", "RevealLogs"),
    M("SystemService", "ThirdPartyNotices"),
    // SettingsService
    M("SettingsService", "Get"),
    M("SettingsService", "Reset"),
    M("SettingsService", "Save", "settings"),
    // WorkspaceService
    M("WorkspaceService", "ChooseDirectory", "purpose, start"),
    M("WorkspaceService", "Close"),
    M("WorkspaceService", "Create", "parent, name"),
    M("WorkspaceService", "Current"),
    M("WorkspaceService", "DefaultLocation"),
    M("WorkspaceService", "Forget", "directory"),
    M("WorkspaceService", "Open", "directory"),
    M("WorkspaceService", "Plan", "parent, name"),
    M("WorkspaceService", "Recent"),
    M("WorkspaceService", "Rename", "name"),
    M("WorkspaceService", "ResetTraffic"),
    M("WorkspaceService", "Reveal", "directory"),
    M("WorkspaceService", "Trust"),
    // ProxyService
    M("ProxyService", "CaptureRules"),
    M("ProxyService", "Certificate"),
    M("ProxyService", "InstallCertificate"),
    M("ProxyService", "Network"),
    M("ProxyService", "SetCaptureRules", "rules"),
    M("ProxyService", "SetNetworkAccess", "enabled"),
    M("ProxyService", "Start"),
    M("ProxyService", "State"),
    M("ProxyService", "Stop"),
    M("ProxyService", "UninstallCertificate"),
    // TrafficService
    M("TrafficService", "Clear"),
    M("TrafficService", "Count"),
    M("TrafficService", "Endpoints", "query"),
    M("TrafficService", "Get", "id"),
    M("TrafficService", "List", "query"),
    M("TrafficService", "Messages", "id, after, limit"),
    M("TrafficService", "SaveBody", "id, part"),
    M("TrafficService", "Storage"),
    // ClientService
    M("ClientService", "ActiveEnvironment"),
    M("ClientService", "CreateFolder", "parentPath, name"),
    M("ClientService", "CurlFromExchange", "exchangeId"),
    M("ClientService", "CurlFromRequest", "request, environmentId"),
    M("ClientService", "DeleteEnvironment", "id"),
    M("ClientService", "DeleteFolder", "folderPath"),
    M("ClientService", "DeleteRequest", "id"),
    M("ClientService", "DuplicateRequest", "id"),
    M("ClientService", "Environments"),
    M("ClientService", "FromExchange", "exchangeId"),
    M("ClientService", "GetRequest", "id"),
    M("ClientService", "History", "beforeSequence, limit"),
    M("ClientService", "ImportCurl", "command"),
    M("ClientService", "LocateRequest", "id"),
    M("ClientService", "MoveRequest", "id, folderPath"),
    M("ClientService", "NewRequest", "name"),
    M("ClientService", "RenameFolder", "folderPath, name"),
    M("ClientService", "SaveBranch", "host, pathPrefix"),
    M("ClientService", "SaveEnvironment", "environment"),
    M("ClientService", "SaveRequest", "folderPath, request"),
    M("ClientService", "Send", "request, environmentId"),
    M("ClientService", "SetActiveEnvironment", "id"),
    M("ClientService", "Tree"),
    M("ClientService", "UnreadableEnvironments"),
    // NotesService
    M("NotesService", "Create", "folder, name"),
    M("NotesService", "CreateFolder", "parent, name"),
    M("NotesService", "Delete", "path"),
    M("NotesService", "DeleteFolder", "path"),
    M("NotesService", "Ensure", "folder, name, content"),
    M("NotesService", "Move", "path, folder"),
    M("NotesService", "Probe", "path"),
    M("NotesService", "Read", "path"),
    M("NotesService", "Rename", "path, name"),
    M("NotesService", "RenameFolder", "path, name"),
    M("NotesService", "Save", "workspaceId, workspaceFolder, path, content, baseRevision"),
    M("NotesService", "Search", "query"),
    M("NotesService", "Tree"),
    // MocksService
    M("MocksService", "BodyPreview", "id"),
    M("MocksService", "Delete", "id"),
    M("MocksService", "DeleteMany", "ids"),
    M("MocksService", "Duplicate", "id"),
    M("MocksService", "FromExchange", "exchangeId"),
    M("MocksService", "FromSelection", "endpoints"),
    M("MocksService", "List"),
    M("MocksService", "New"),
    M("MocksService", "OpenBody", "id"),
    M("MocksService", "Save", "mock"),
    M("MocksService", "SetEnabled", "id, enabled"),
    M("MocksService", "SetEnabledMany", "ids, enabled"),
    M("MocksService", "Unreadable"),
    // MockServerService
    M("MockServerService", "Addresses"),
    M("MockServerService", "BodyPreview", "serverId, endpointId"),
    M("MockServerService", "ClearHits", "serverId"),
    M("MockServerService", "Create", "name"),
    M("MockServerService", "CreateFolder", "serverId, parent, name"),
    M("MockServerService", "Delete", "serverId"),
    M("MockServerService", "DeleteEndpoint", "serverId, endpointId"),
    M("MockServerService", "DeleteFolder", "serverId, folder"),
    M("MockServerService", "Duplicate", "serverId"),
    M("MockServerService", "FromBranch", "host, pathPrefix"),
    M("MockServerService", "FromSelection", "endpoints"),
    M("MockServerService", "Hits"),
    M("MockServerService", "List"),
    M("MockServerService", "MoveEndpoint", "serverId, endpointId, folder"),
    M("MockServerService", "MoveFolder", "serverId, folder, parent"),
    M("MockServerService", "NewEndpoint"),
    M("MockServerService", "OpenBody", "serverId, endpointId"),
    M("MockServerService", "RenameFolder", "serverId, folder, name"),
    M("MockServerService", "SaveEndpoint", "serverId, endpoint"),
    M("MockServerService", "SetEndpointEnabled", "serverId, endpointId, enabled"),
    M("MockServerService", "SetFolderEnabled", "serverId, folder, enabled"),
    M("MockServerService", "SetNetworkAccess", "serverId, enabled"),
    M("MockServerService", "Start", "serverId"),
    M("MockServerService", "States"),
    M("MockServerService", "Stop", "serverId"),
    M("MockServerService", "Unreadable"),
    M("MockServerService", "Update", "serverId, name, port"),
    // BreakpointService
    M("BreakpointService", "DeleteRule", "id"),
    M("BreakpointService", "FromExchange", "exchangeId"),
    M("BreakpointService", "Pending"),
    M("BreakpointService", "ReleaseAll"),
    M("BreakpointService", "Resolve", "id, decision"),
    M("BreakpointService", "Rules"),
    M("BreakpointService", "SaveRule", "rule"),
    M("BreakpointService", "SetEnabled", "enabled"),
    // UpdateService
    M("UpdateService", "Activity"),
    M("UpdateService", "Check"),
    M("UpdateService", "DismissOutcome"),
    M("UpdateService", "Download"),
    M("UpdateService", "Install"),
    M("UpdateService", "Skip"),
    M("UpdateService", "State"),
    // MonitoringService
    M("MonitoringService", "Beats", "id, before, limit"),
    M("MonitoringService", "CheckFolder", "path"),
    M("MonitoringService", "CheckNow", "ids"),
    M("MonitoringService", "CreateFolder", "parent, name"),
    M("MonitoringService", "Delete", "id"),
    M("MonitoringService", "DeleteFolder", "path"),
    M("MonitoringService", "Draft"),
    M("MonitoringService", "FromCollection", "requestId, folder"),
    M("MonitoringService", "FromCollectionFolder", "path"),
    M("MonitoringService", "FromExchange", "exchangeId, folder"),
    M("MonitoringService", "FromRequest", "request, folder"),
    M("MonitoringService", "Get", "id"),
    M("MonitoringService", "Move", "id, folder"),
    M("MonitoringService", "MoveFolder", "path, parent"),
    M("MonitoringService", "Overview", "limit"),
    M("MonitoringService", "RenameFolder", "path, name"),
    M("MonitoringService", "Save", "folder, monitor"),
    M("MonitoringService", "SetFolderPaused", "path, paused"),
    M("MonitoringService", "SetPaused", "ids, paused"),
    M("MonitoringService", "Stats", "id, range"),
    M("MonitoringService", "Tree"),
});

const std::unordered_map<uint32_t, const MethodSpec*>& ById() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<uint32_t, const MethodSpec*>();
    for (const MethodSpec& m : kMethods) t->emplace(m.id, &m);
    return t;
  }();
  return *table;
}

}  // namespace

std::vector<std::string_view> MethodSpec::Params() const {
  std::vector<std::string_view> out;
  std::string_view rest = params;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    if (!piece.empty()) out.push_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::string MethodSpec::QualifiedName() const {
  std::string out(service);
  out += '.';
  out += method;
  return out;
}

std::span<const std::string_view> ServiceNames() { return kServices; }

std::span<const MethodSpec> Methods() { return kMethods; }

std::vector<const MethodSpec*> MethodsOf(std::string_view service) {
  std::vector<const MethodSpec*> out;
  for (const MethodSpec& m : kMethods) {
    if (m.service == service) out.push_back(&m);
  }
  return out;
}

const MethodSpec* FindMethod(uint32_t id) {
  auto it = ById().find(id);
  return it == ById().end() ? nullptr : it->second;
}

const MethodSpec* FindMethod(std::string_view service, std::string_view method) {
  const MethodSpec* m = FindMethod(MethodId(service, method));
  if (m == nullptr || m->service != service || m->method != method) return nullptr;
  return m;
}

const MethodSpec* FindMethod(std::string_view qualified) {
  size_t dot = qualified.find('.');
  if (dot == std::string_view::npos) return nullptr;
  return FindMethod(qualified.substr(0, dot), qualified.substr(dot + 1));
}

}  // namespace vantrell::api
