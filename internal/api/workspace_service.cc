#include "internal/api/workspace_service.h"

#include <sys/stat.h>

#include <cerrno>

#include "internal/app/runtime.h"
#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/platform/storage/vault/workspace.h"

namespace vantrell::api {

WorkspaceService::WorkspaceService(app::Runtime& runtime, Broadcaster& broadcaster, Shell& shell,
                                   app::ProxyController& proxy,
                                   app::MockServerController& mock_servers,
                                   std::function<void()> changed)
    : runtime_(runtime),
      broadcaster_(broadcaster),
      shell_(shell),
      proxy_(proxy),
      mock_servers_(mock_servers),
      changed_(std::move(changed)) {
  Broadcaster* b = &broadcaster_;
  app::Runtime* rt = &runtime_;
  runtime_.OnFilesChanged([b, rt, changed = changed_](const std::string& workspace_id,
                                                      const platform::watch::Change& c) {
    FilesChangedDTO dto{workspace_id, c.areas, c.paths};
    b->Emit("workspace:files-changed", ToJson(dto));
    // The manifest edited outside the program (a pull that renames the workspace): the
    // session took it over already; the page, the menu and the recent list follow.
    if (!c.Touches(platform::storage::vault::kServiceFolder)) return;
    std::optional<domain::workspace::Workspace> ws = rt->Current();
    if (!ws || ws->id.String() != workspace_id) return;
    if (auto st = rt->Recent().Rename(ws->directory, ws->name); !st) {
      rt->Logger()->Warn("обновить имя в списке недавних", {{"error", st.error()}});
    }
    if (changed) changed();
    b->Emit("workspace:changed", ToJson(ToWorkspaceDTO(rt->Paths().Home, *ws)));
  });
  // A folder moved or deleted while open closes its workspace; the page hears why.
  app::ProxyController* proxy_state = &proxy_;
  app::MockServerController* server_states = &mock_servers_;
  runtime_.OnWorkspaceGone(
      [b, proxy_state, server_states, changed = changed_](const std::string& directory) {
        if (changed) changed();
        base::json::Object why;
        why["reason"] = std::string(kWorkspaceFolderGone);
        why["directory"] = directory;
        b->Emit("workspace:closed", base::json::Value(std::move(why)));
        b->Emit("proxy:state-changed", ToJson(proxy_state->State()));
        b->Emit("mock-server:state-changed", api::ToJson(server_states->States()));
      });
}

void WorkspaceService::Bind(Binder& b) {
  VT_BIND(b, WorkspaceService, ChooseDirectory);
  VT_BIND(b, WorkspaceService, Close);
  VT_BIND(b, WorkspaceService, Create);
  VT_BIND(b, WorkspaceService, Current);
  VT_BIND(b, WorkspaceService, DefaultLocation);
  VT_BIND(b, WorkspaceService, Forget);
  VT_BIND(b, WorkspaceService, Open);
  VT_BIND(b, WorkspaceService, Plan);
  VT_BIND(b, WorkspaceService, Recent);
  VT_BIND(b, WorkspaceService, Rename);
  VT_BIND(b, WorkspaceService, ResetTraffic);
  VT_BIND(b, WorkspaceService, Reveal);
  VT_BIND(b, WorkspaceService, Trust);
}

std::string WorkspaceService::Home() const { return runtime_.Paths().Home; }

void WorkspaceService::Notify() {
  if (changed_) changed_();
}

void WorkspaceService::EmitProxyState() {
  broadcaster_.Emit("proxy:state-changed", ToJson(proxy_.State()));
}

void WorkspaceService::EmitMockServerStates() {
  broadcaster_.Emit("mock-server:state-changed", api::ToJson(mock_servers_.States()));
}

void WorkspaceService::Opened(const WorkspaceDTO& dto) {
  Notify();
  broadcaster_.Emit("workspace:opened", ToJson(dto));
  EmitProxyState();
  EmitMockServerStates();
}

base::Result<std::string> WorkspaceService::ChooseDirectory(std::string purpose,
                                                            std::string start) {
  DirectoryRequest request;
  if (purpose == "location") {
    request.title = "Где создать рабочее пространство";
    request.button = "Выбрать";
  } else {
    request.title = "Открыть рабочее пространство";
    request.button = "Открыть";
  }
  request.start = !start.empty() ? start : ExistingAncestor(runtime_.DefaultWorkspacesLocation());
  return shell_.ChooseDirectory(request);
}

base::Status WorkspaceService::Close(const base::Context& ctx) {
  VT_RETURN_IF_ERROR(runtime_.CloseWorkspace(ctx));
  Notify();
  broadcaster_.Emit("workspace:closed");
  EmitProxyState();
  EmitMockServerStates();
  return base::Ok();
}

base::Result<WorkspaceDTO> WorkspaceService::Create(const base::Context& ctx, std::string parent,
                                                    std::string name) {
  VT_ASSIGN_OR_RETURN(auto ws, runtime_.CreateWorkspace(ctx, parent, name));
  broadcaster_.Emit("settings:changed", ToJson(ToSettingsDTO(runtime_.Config().Current())));
  WorkspaceDTO dto = ToWorkspaceDTO(Home(), ws);
  Opened(dto);
  return dto;
}

std::optional<WorkspaceDTO> WorkspaceService::Current() {
  auto ws = runtime_.Current();
  if (!ws) return std::nullopt;
  return ToWorkspaceDTO(Home(), *ws);
}

LocationDTO WorkspaceService::DefaultLocation() {
  return ToLocationDTO(runtime_.DefaultWorkspacesLocation(), Home());
}

base::Result<std::vector<RecentWorkspaceDTO>> WorkspaceService::Forget(std::string directory) {
  VT_RETURN_IF_ERROR(runtime_.ForgetWorkspace(directory));
  Notify();
  return Recent();
}

base::Result<WorkspaceDTO> WorkspaceService::Open(const base::Context& ctx,
                                                  RequiredText directory) {
  VT_ASSIGN_OR_RETURN(auto ws, runtime_.OpenWorkspace(ctx, directory.value));
  WorkspaceDTO dto = ToWorkspaceDTO(Home(), ws);
  Opened(dto);
  return dto;
}

base::Result<WorkspaceDTO> WorkspaceService::ResetTraffic(const base::Context& ctx) {
  std::optional<domain::workspace::Workspace> current = runtime_.Current();
  if (!current) return base::Fail(app::ErrNoWorkspace);
  const std::string folder = current->directory;
  VT_RETURN_IF_ERROR(Close(ctx));
  const std::string db = platform::storage::vault::Layout(folder).Database();
  struct stat st;
  if (::lstat(db.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    auto aside = app::TrafficStore::SetAside(db, runtime_.Now());
    if (!aside) {
      // The workspace stays usable as it was.
      (void)Open(ctx, RequiredText{folder});
      return base::Fail(base::Wrap("отложить базу пространства", aside.error()));
    }
    runtime_.Logger()->Warn("база пространства отложена по просьбе пользователя",
                            {{"path", *aside}});
  }
  return Open(ctx, RequiredText{folder});
}

WorkspacePlanDTO WorkspaceService::Plan(std::string parent, std::string name) {
  app::WorkspacePlan plan = runtime_.PlanWorkspace(parent, name);
  WorkspacePlanDTO dto;
  dto.directory = ToLocationDTO(plan.directory, Home());
  dto.parent = ToLocationDTO(parent, Home());
  if (!plan.status) {
    dto.problem = plan.status.error().Text();
    dto.existing = base::Is(plan.status.error(), app::ErrWorkspaceExists);
  }
  return dto;
}

std::vector<RecentWorkspaceDTO> WorkspaceService::Recent() {
  std::vector<RecentWorkspaceDTO> out;
  std::string home = Home();
  for (const app::RecentWorkspace& r : runtime_.RecentWorkspaces()) {
    out.push_back(ToRecentWorkspaceDTO(home, r.entry, r.available));
  }
  return out;
}

base::Result<WorkspaceDTO> WorkspaceService::Rename(std::string name) {
  VT_ASSIGN_OR_RETURN(auto ws, runtime_.RenameWorkspace(name));
  WorkspaceDTO dto = ToWorkspaceDTO(Home(), ws);
  Notify();
  broadcaster_.Emit("workspace:changed", ToJson(dto));
  return dto;
}

bool WorkspaceService::KnownDirectory(const std::string& directory) const {
  std::string cleaned = base::CleanPath(directory);
  if (auto ws = runtime_.Current(); ws && base::CleanPath(ws->directory) == cleaned) return true;
  for (const auto& entry : runtime_.Recent().List()) {
    if (base::CleanPath(entry.directory) == cleaned) return true;
  }
  return false;
}

base::Status WorkspaceService::Reveal(std::string directory) {
  if (directory.empty() || !KnownDirectory(directory)) return base::Fail(ErrRevealUnknown);
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0) {
    if (errno == ENOENT) return base::Fail(app::ErrFolderGone);
    return base::Fail(base::PathError("stat", directory, errno));
  }
  if (!S_ISDIR(st.st_mode)) return base::Fail(app::ErrNotAFolder);
  return shell_.Reveal(directory);
}

base::Result<WorkspaceDTO> WorkspaceService::Trust(const base::Context& ctx) {
  VT_ASSIGN_OR_RETURN(auto ws, runtime_.TrustWorkspace(ctx));
  WorkspaceDTO dto = ToWorkspaceDTO(Home(), ws);
  broadcaster_.Emit("workspace:changed", ToJson(dto));
  EmitMockServerStates();
  return dto;
}

}  // namespace vantrell::api
