// The service through which the page plans, creates, opens, trusts, renames, closes, forgets
// and shows workspaces, announcing each change; it also forwards the folder watcher's
// batches of the open workspace as "workspace:files-changed".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/broadcaster.h"
#include "internal/api/controllers.h"
#include "internal/api/dispatch.h"
#include "internal/api/dto.h"
#include "internal/api/shell.h"

namespace vantrell::app {
class Runtime;
}

namespace vantrell::api {

inline const base::Error ErrRevealUnknown =
    base::Error::Sentinel("показать можно только папку открытого или недавнего пространства");

// Why the page saw a workspace close that nobody asked for.
inline constexpr std::string_view kWorkspaceFolderGone =
    "папка пространства перемещена или удалена";

class WorkspaceService final : public Service {
 public:
  // Registers the files listener with the runtime (for the life of the process). `changed`
  // is called after changes the application menu follows; it may be empty.
  WorkspaceService(app::Runtime& runtime, Broadcaster& broadcaster, Shell& shell,
                   app::ProxyController& proxy, app::MockServerController& mock_servers,
                   std::function<void()> changed = nullptr);

  std::string_view ServiceName() const override { return "WorkspaceService"; }
  void Bind(Binder& b) override;

  // The chosen folder; empty when the user cancelled.
  base::Result<std::string> ChooseDirectory(std::string purpose, std::string start);
  base::Status Close(const base::Context& ctx);
  base::Result<WorkspaceDTO> Create(const base::Context& ctx, std::string parent, std::string name);
  std::optional<WorkspaceDTO> Current();
  LocationDTO DefaultLocation();
  base::Result<std::vector<RecentWorkspaceDTO>> Forget(std::string directory);
  base::Result<WorkspaceDTO> Open(const base::Context& ctx, RequiredText directory);
  // Closes the open workspace, keeps its database aside as "workspace.db.bad-<unix
  // seconds>" and opens the workspace again with an empty one; the workspace's own files
  // and the body files stay as they are.
  base::Result<WorkspaceDTO> ResetTraffic(const base::Context& ctx);
  WorkspacePlanDTO Plan(std::string parent, std::string name);
  std::vector<RecentWorkspaceDTO> Recent();
  base::Result<WorkspaceDTO> Rename(std::string name);
  base::Status Reveal(std::string directory);
  base::Result<WorkspaceDTO> Trust(const base::Context& ctx);

 private:
  std::string Home() const;
  void Notify();
  void Opened(const WorkspaceDTO& dto);
  void EmitProxyState();
  void EmitMockServerStates();
  bool KnownDirectory(const std::string& directory) const;

  app::Runtime& runtime_;
  Broadcaster& broadcaster_;
  Shell& shell_;
  app::ProxyController& proxy_;
  app::MockServerController& mock_servers_;
  std::function<void()> changed_;
};

}  // namespace vantrell::api
