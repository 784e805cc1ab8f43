// The process-wide hub of the back end: the per-user folders, the settings, the recent list,
// the log, the machine-local state, the controllers of the subsystems that follow the open
// workspace, the open session, the listener lists and the intake hooks of the proxy.
//
//   auto rt = Runtime::Bootstrap(dev);
//   (*rt)->Subscribe([](const auto& records) { ... });
//   auto ws = (*rt)->OpenWorkspace(ctx, "/home/u/api");
//   auto session = (*rt)->Session();  // ErrNoWorkspace when none is open
//   (*rt)->Close();
//
// The workspace operations are those of the lifecycle (workspaces.h), over the runtime's
// parts. Readers of the open session never wait for a switch and never hold one up: the
// slot is swapped atomically.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/app/content_stores.h"
#include "internal/app/controllers.h"
#include "internal/app/retention.h"
#include "internal/app/session.h"
#include "internal/app/traffic_monitor.h"
#include "internal/app/workspaces.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/base/time_source.h"
#include "internal/config/recent.h"
#include "internal/config/store.h"
#include "internal/domain/traffic/exchange.h"
#include "internal/domain/workspace/recent.h"
#include "internal/domain/workspace/workspace.h"
#include "internal/platform/logging/logging.h"
#include "internal/platform/paths/paths.h"
#include "internal/platform/storage/machine/store.h"
#include "internal/version/version.h"

namespace vantrell::proxy {
struct Stub;
}  // namespace vantrell::proxy

namespace vantrell::app {

using version::kVersion;

// The build record shown in the interface.
struct BuildInfo {
  std::string version;          // "version"
  std::string commit;           // "commit"
  std::string build_date;       // "buildDate"
  std::string runtime_version;  // "runtimeVersion"
  std::string platform;         // "platform"
  std::string arch;             // "arch"
  friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};
// The record of this executable.
BuildInfo Build();
// The record from what the build set: an empty or "unknown" commit takes the version
// control's revision and time instead (each only when present).
BuildInfo BuildFrom(std::string_view commit, std::string_view build_date,
                    std::string_view vcs_revision, std::string_view vcs_time);

// Told of the WebSocket messages of one exchange once they are stored.
using MessageListener = std::function<void(const domain::traffic::ID& exchange_id,
                                           const std::vector<domain::traffic::Message>& messages)>;

// How the runtime is wired beyond its fixed parts.
struct RuntimeOptions {
  ControllerFactories controllers;
  ContentStoreFactory stores;
  std::shared_ptr<base::TimeSource> now;  // the clock; the system's when empty
  // The folder relative workspace folders are taken against; the process's when empty.
  std::string working_directory;
  // Fixed by the program; tests may shorten them.
  TrafficMonitorOptions monitor;
  std::chrono::milliseconds watch_quiet{250};
  std::chrono::seconds retention_interval = kRetentionInterval;
  std::chrono::milliseconds stop_limit{5000};         // proxy and mock servers at shutdown
  std::chrono::milliseconds direct_save_limit{5000};  // WebSocket messages and summaries
  size_t direct_save_queue = 1024;
};

class Runtime final : public Sessions {
 public:
  // Resolves the per-user folders, loads the settings, opens the log, loads the recent list
  // and builds the runtime. A damaged settings file or recent list is set aside and logged;
  // any other failure of those steps stops the start.
  static base::Result<std::shared_ptr<Runtime>> Bootstrap(
      bool dev, RuntimeOptions options = {},
      const platform::paths::Getenv& getenv = platform::paths::ProcessGetenv);
  // Builds the machine-local store and the controllers; no workspace is open afterwards.
  static std::shared_ptr<Runtime> NewRuntime(std::unique_ptr<config::Store> settings,
                                             std::unique_ptr<config::RecentStore> recent,
                                             std::shared_ptr<platform::logging::Logger> logger,
                                             platform::paths::Layout layout,
                                             RuntimeOptions options = {});
  ~Runtime() override;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // --- what the runtime owns
  const platform::paths::Layout& Paths() const { return paths_; }
  config::Store& Config() const { return *config_; }
  config::RecentStore& Recent() const { return *recent_; }
  const std::shared_ptr<platform::logging::Logger>& Logger() const { return logger_; }
  ProxyController& Proxy() const { return *proxy_; }
  MockServerController& MockServers() const { return *mock_servers_; }
  BreakpointController& Breakpoints() const { return *breakpoints_; }
  ClientScenarios& Client() const { return *client_; }
  UpdateController& Updates() const { return *updates_; }
  app::Monitoring& Monitoring() const { return *monitoring_; }
  platform::storage::machine::Store& Machine() const { return *machine_; }
  // The clock, and its wall reading now.
  base::TimeSource& Clock() const { return *clock_; }
  base::Time Now() const;

  // The open session, or ErrNoWorkspace.
  base::Result<std::shared_ptr<app::Session>> Session() const override;

  // --- listeners; none is ever removed
  void Subscribe(BatchListener listener);
  void OnMessages(MessageListener listener);
  void OnFilesChanged(FilesListener listener);
  void OnTrafficPruned(PruneListener listener);
  // Told, after the fact and on a task of its own, that the open workspace was closed
  // because its folder was moved, renamed or deleted; `directory` is the folder it had.
  void OnWorkspaceGone(std::function<void(const std::string& directory)> listener);

  // Call the listeners of a list in registration order, on the calling task.
  void Dispatch(const std::vector<domain::traffic::Record>& records) const;
  void NotifyMessages(const domain::traffic::ID& id,
                      const std::vector<domain::traffic::Message>& messages) const;
  void DispatchFiles(const std::string& workspace_id, const platform::watch::Change& change) const;
  void DispatchPruned(const std::string& workspace_id, const domain::traffic::Pruned& pruned) const;

  // The mock answer for an intercepted request: the proxy's respond hook (mock_responder.h).
  std::optional<proxy::Stub> Respond(std::string_view method, std::string_view host,
                                     std::string_view path) const;

  // --- intake hooks of the proxy; none reports to its caller
  // Queues the exchange in the open session's monitor; discarded without one.
  void Accept(domain::traffic::Exchange exchange);
  // Accept for a producer that can wait: false, leaving the exchange as it was, while the open
  // session's queue is full; true once it is taken (or discarded without an open workspace).
  bool Offer(domain::traffic::Exchange& exchange);
  // Stores a connection's final figures on a worker task (5 s); a summary whose exchange
  // is still waiting in the monitor is applied right after that exchange is saved.
  void AcceptStream(const domain::traffic::ID& id, const domain::traffic::Stream& stream);
  // Stores a batch of messages on a worker task (5 s), then tells the message listeners.
  void AcceptMessages(const domain::traffic::ID& id,
                      std::vector<domain::traffic::Message> messages);
  // Whether the proxy intercepts `host` (asked once per plain request and once per CONNECT
  // tunnel): the open workspace's capture rules; no, and nothing counted, without one.
  bool Intercepts(std::string_view host) const;
  // The proxy's stage hook: which stages of a request the open workspace's breakpoints
  // pause; none without a workspace.
  proxy::Stages BreakpointStages(std::string_view method, std::string_view host,
                                 std::string_view path) const;
  // Counts of the open session; 0 without one.
  int64_t Skipped() const;
  int64_t Dropped() const;
  // The open session's dropped count and the state of its database, into `s`.
  void FillStoreState(ProxyState& s) const;

  // --- capture rules of the open workspace; ErrNoWorkspace without one
  base::Result<domain::workspace::CaptureRules> CaptureRules() const;
  // Stores the rules in normal form and returns them.
  base::Result<domain::workspace::CaptureRules> SetCaptureRules(
      const domain::workspace::CaptureRules& rules);

  // --- retention
  RetentionPolicy CurrentRetentionPolicy() const;
  // Asks the open session's retention task for an extra run.
  void ApplyRetention();

  // --- workspaces (see workspaces.h)
  std::optional<domain::workspace::Workspace> Current() const { return workspaces_->Current(); }
  std::string DefaultWorkspacesLocation() const { return workspaces_->DefaultLocation(); }
  WorkspacePlan PlanWorkspace(std::string_view parent, std::string_view name) const {
    return workspaces_->Plan(parent, name);
  }
  base::Result<domain::workspace::Workspace> CreateWorkspace(const base::Context& ctx,
                                                             std::string_view parent,
                                                             std::string_view name) {
    return workspaces_->Create(ctx, parent, name);
  }
  base::Result<domain::workspace::Workspace> OpenWorkspace(const base::Context& ctx,
                                                           std::string_view folder) {
    return workspaces_->Open(ctx, folder);
  }
  base::Result<domain::workspace::Workspace> TrustWorkspace(const base::Context& ctx) {
    return workspaces_->Trust(ctx);
  }
  base::Result<domain::workspace::Workspace> RenameWorkspace(std::string_view name) {
    return workspaces_->Rename(name);
  }
  base::Status CloseWorkspace(const base::Context& ctx) { return workspaces_->Close(ctx); }
  std::vector<RecentWorkspace> RecentWorkspaces() const { return workspaces_->Recent(); }
  base::Status ForgetWorkspace(std::string_view folder) { return workspaces_->Forget(folder); }
  void RestoreLastWorkspace(const base::Context& ctx) { workspaces_->RestoreLast(ctx); }

  // --- shutdown, run once; every call returns the result of that one run
  base::Status CloseContext(const base::Context& ctx);
  base::Status Close();

 private:
  class DirectSaver;
  template <typename L>
  struct Listeners {
    std::atomic<std::shared_ptr<const std::vector<L>>> list{
        std::make_shared<const std::vector<L>>()};
    void Add(std::mutex& mu, L listener);
    std::shared_ptr<const std::vector<L>> Get() const { return list.load(); }
  };

  Runtime(std::unique_ptr<config::Store> settings, std::unique_ptr<config::RecentStore> recent,
          std::shared_ptr<platform::logging::Logger> logger, platform::paths::Layout layout,
          RuntimeOptions options);

  base::Status Shutdown(const base::Context& ctx);
  // The hooks of a new session: the runtime's listeners, clock and options.
  SessionHooks HooksFor(platform::storage::machine::Workspace local);

  const platform::paths::Layout paths_;
  const std::unique_ptr<config::Store> config_;
  const std::unique_ptr<config::RecentStore> recent_;
  const std::shared_ptr<platform::logging::Logger> logger_;
  const RuntimeOptions options_;
  const std::shared_ptr<base::TimeSource> clock_;
  std::unique_ptr<platform::storage::machine::Store> machine_;
  std::unique_ptr<ProxyController> proxy_;
  std::unique_ptr<MockServerController> mock_servers_;
  std::unique_ptr<BreakpointController> breakpoints_;
  std::unique_ptr<ClientScenarios> client_;
  std::unique_ptr<app::Monitoring> monitoring_;
  std::unique_ptr<UpdateController> updates_;

  std::mutex closing_;  // the run-once guard of the shutdown
  bool closed_ = false;
  // The runtime's own lifetime, ended by shutdown: what an activation starts (the proxy's
  // auto-start, the mock servers' restore, the monitors) runs under it, never under the
  // caller's context, which a page reload cancels.
  base::Context lifetime_;
  base::CancelFunc end_lifetime_;
  base::Status close_result_;

  mutable std::mutex mu_;  // writers of the listener lists
  SessionSlot session_;
  Listeners<BatchListener> batch_listeners_;
  Listeners<MessageListener> message_listeners_;
  Listeners<FilesListener> files_listeners_;
  Listeners<PruneListener> prune_listeners_;
  Listeners<std::function<void(const std::string&)>> gone_listeners_;
  // The tasks that close a workspace whose folder went away (never the watcher's own task,
  // which the close ends); joined before anything they use goes.
  std::mutex gone_mu_;
  std::vector<std::thread> gone_closers_;
  void CloseGone(const app::Session* gone);

  std::unique_ptr<DirectSaver> saver_;
  // Built once the controllers are; lends the parts above.
  std::unique_ptr<Workspaces> workspaces_;

  // The latest exchanges the monitor dropped: their WebSocket messages are not stored.
  static constexpr size_t kRememberedDrops = 1024;
  mutable std::mutex drops_mu_;
  std::deque<domain::traffic::ID> drops_;
  bool WasDropped(const domain::traffic::ID& id) const;
};

}  // namespace vantrell::app
