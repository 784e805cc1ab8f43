// The workspace lifecycle: planning, creating, opening, switching, trusting, renaming and
// closing workspaces, the recent list as the welcome page shows it, and the refusal of all
// of it once shutdown has begun. It owns the order in which a switch or a close stops and
// starts the controllers that follow the open workspace, and the switching lock.
//
//   Workspaces w(parts);
//   auto opened = w.Open(ctx, "/home/u/api");  // closes the previous session after the swap
//   w.StopOpening();                           // shutdown: nothing opens from here on
//   auto last = w.TakeSession();
//
// Lock order: the switching lock before anything the controllers take. Readers of the
// session slot never wait for a switch: the slot is swapped atomically.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/app/controllers.h"
#include "internal/app/session.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/recent.h"
#include "internal/config/store.h"
#include "internal/domain/workspace/recent.h"
#include "internal/domain/workspace/workspace.h"
#include "internal/platform/logging/logging.h"
#include "internal/platform/storage/machine/store.h"

namespace vantrell::app {

// Errors of the workspace operations.
inline const base::Error ErrWorkspaceExists = base::Error::Sentinel(
    "в этой папке уже есть рабочее пространство — откройте его через «Открыть папку»");
inline const base::Error ErrFolderNotEmpty =
    base::Error::Sentinel("папка с таким именем уже существует и не пуста");
inline const base::Error ErrFolderGone =
    base::Error::Sentinel("папка не найдена — возможно, её переместили или удалили");
inline const base::Error ErrNotAFolder = base::Error::Sentinel("выбран файл, а не папка");
// Every workspace operation that would open or start something, once shutdown has begun.
inline const base::Error ErrShuttingDown = base::Error::Sentinel(
    "приложение завершает работу: рабочие пространства больше не открываются");

// A recent entry and whether its folder holds a manifest now.
struct RecentWorkspace {
  domain::workspace::Recent entry;
  bool available = false;
};

// The target folder of a planned workspace and why it cannot be created, if it cannot.
struct WorkspacePlan {
  std::string directory;
  base::Status status;
};

// The open session; read without a lock, replaced only under the switching lock.
using SessionSlot = std::atomic<std::shared_ptr<Session>>;

// What the lifecycle works on, lent by its owner for the lifecycle's whole life.
struct WorkspaceParts {
  config::Store* config = nullptr;
  config::RecentStore* recent = nullptr;
  std::shared_ptr<platform::logging::Logger> logger;
  platform::storage::machine::Store* machine = nullptr;
  ProxyController* proxy = nullptr;
  MockServerController* mock_servers = nullptr;
  MonitoringController* monitoring = nullptr;
  SessionSlot* session = nullptr;
  // The owner's lifetime: what an activation starts runs under it, never under the
  // caller's context, which a page reload cancels.
  base::Context lifetime = base::Context::Background();
  std::string home;               // the user's home folder
  std::string working_directory;  // relative folders are taken against it; the process's when empty
  std::function<base::Time()> now;
  // The hooks of a new session over the folder's machine-local state.
  std::function<SessionHooks(platform::storage::machine::Workspace)> hooks;
};

class Workspaces {
 public:
  explicit Workspaces(WorkspaceParts parts);
  Workspaces(const Workspaces&) = delete;
  Workspaces& operator=(const Workspaces&) = delete;

  // The open workspace's record, or nothing.
  std::optional<domain::workspace::Workspace> Current() const;
  std::string DefaultLocation() const;
  WorkspacePlan Plan(std::string_view parent, std::string_view name) const;
  base::Result<domain::workspace::Workspace> Create(const base::Context& ctx,
                                                    std::string_view parent, std::string_view name);
  base::Result<domain::workspace::Workspace> Open(const base::Context& ctx,
                                                  std::string_view folder);
  base::Result<domain::workspace::Workspace> Trust(const base::Context& ctx);
  base::Result<domain::workspace::Workspace> Rename(std::string_view name);
  base::Status Close(const base::Context& ctx);
  // Closes the workspace whose folder went away, as Close does, when `gone` is still the
  // open session; a proxy or mock server that fails to stop is logged and the close goes on,
  // since nothing of the old folder may be used any more. Answers whether it closed.
  bool CloseGone(const base::Context& ctx, const Session* gone);
  std::vector<RecentWorkspace> Recent() const;
  base::Status Forget(std::string_view folder);
  void RestoreLast(const base::Context& ctx);

  // --- shutdown
  // Waits for a switch in progress; every later operation that would open or start
  // something fails with ErrShuttingDown.
  void StopOpening();
  // Empties the slot under the switching lock and returns the session it held.
  std::shared_ptr<Session> TakeSession();

 private:
  // ErrShuttingDown once shutdown has begun.
  base::Status CheckRunning() const;
  base::Time Now() const;
  // The open session, or ErrNoWorkspace.
  base::Result<std::shared_ptr<Session>> OpenSession() const;
  std::shared_ptr<Session> Swap(std::shared_ptr<Session> next);
  // The steps of Close after the proxy and the mock servers are stopped; under `switching_`.
  base::Status FinishClose(const base::Context& ctx, std::shared_ptr<Session> s);
  std::string Absolute(std::string_view cleaned) const;
  base::Result<domain::workspace::Workspace> AdoptFolder(const std::string& folder);
  base::Result<domain::workspace::Workspace> Activate(const base::Context& ctx, bool created,
                                                      domain::workspace::Workspace record);
  platform::storage::machine::State LocalState(const platform::storage::machine::Workspace& local,
                                               const std::string& folder, bool created,
                                               base::Status* status);
  bool WasOpened(const std::string& folder) const;
  void Remember(const domain::workspace::Workspace& record);
  void AutostartProxy(const base::Context& ctx);

  config::Store* const config_;
  config::RecentStore* const recent_;
  const std::shared_ptr<platform::logging::Logger> logger_;
  platform::storage::machine::Store* const machine_;
  ProxyController* const proxy_;
  MockServerController* const mock_servers_;
  MonitoringController* const monitoring_;
  SessionSlot& session_;
  const base::Context lifetime_;
  const std::string home_;
  const std::string working_directory_;
  const std::function<base::Time()> now_;
  const std::function<SessionHooks(platform::storage::machine::Workspace)> hooks_;

  std::mutex switching_;  // held for a whole switch or close, and while shutdown takes the session
  // Set under the switching lock when shutdown begins: no workspace opens after it.
  std::atomic<bool> shutting_down_{false};
};

}  // namespace vantrell::app
