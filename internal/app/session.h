// One open workspace: its record, its traffic store (database, repositories, body files,
// traffic monitor, sweep and retention; see traffic_store.h), the content stores, the caches
// the proxy consults on every request and the folder watcher.
//
// Every holder keeps a session through std::shared_ptr. A session may be closed by a switch
// or by shutdown while another task still uses it: its database then answers errors, its
// monitor takes exchanges it will never save, and its caches keep their last content.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/app/content_stores.h"
#include "internal/app/exchange_bodies.h"
#include "internal/app/retention.h"
#include "internal/app/rw_lock.h"
#include "internal/app/traffic_monitor.h"
#include "internal/app/traffic_store.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/domain/mocks/breakpoint.h"
#include "internal/domain/mocks/rule.h"
#include "internal/domain/mocks/server.h"
#include "internal/domain/traffic/repository.h"
#include "internal/domain/workspace/workspace.h"
#include "internal/platform/logging/logging.h"
#include "internal/platform/storage/bodyfiles/store.h"
#include "internal/platform/storage/machine/store.h"
#include "internal/platform/storage/sqlite/monitoring_history.h"
#include "internal/platform/storage/sqlite/sqlite.h"
#include "internal/platform/watch/watch.h"

namespace vantrell::app {

inline const base::Error ErrNoWorkspace = base::Error::Sentinel("рабочее пространство не открыто");

class Session;

// The one operation through which services reach the open workspace.
class Sessions {
 public:
  virtual ~Sessions() = default;
  // The open session, or ErrNoWorkspace.
  virtual base::Result<std::shared_ptr<app::Session>> Session() const = 0;
};

// Told of each quiet period of the workspace folder, after the session's caches reloaded.
using FilesListener =
    std::function<void(const std::string& workspace_id, const platform::watch::Change& change)>;

// What the opener hands to a new session.
struct SessionHooks {
  std::optional<platform::storage::machine::Workspace>
      local;  // the folder's machine-local state (required)
  std::shared_ptr<platform::logging::Logger> logger;
  BatchListener on_batch;
  FilesListener on_files;
  // Told once, on the watcher's task, when the workspace folder was moved, renamed or
  // deleted while open; the session reloads and announces nothing afterwards.
  std::function<void(const Session*)> on_gone;
  PruneListener on_pruned;
  std::function<RetentionPolicy()> retention_policy;
  std::function<base::Time()> now;  // the clock; the system clock when empty
  ContentStoreFactory stores;       // stand-ins when empty

  // Fixed by the program; tests may shorten them.
  TrafficMonitorOptions monitor;
  std::chrono::milliseconds watch_quiet{250};
  std::chrono::seconds retention_interval = kRetentionInterval;
};

class Session {
 public:
  // Checks the layout, opens and migrates the database, reads the caches, starts the
  // watcher and the background tasks. A layout failure is returned unchanged; a database
  // that cannot be opened gives "открыть базу пространства «NAME»: ...". Nothing stays open
  // after a failure.
  static base::Result<std::shared_ptr<Session>> Open(const base::Context& ctx,
                                                     domain::workspace::Workspace record,
                                                     SessionHooks hooks);

  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Closes the watcher, drains the traffic monitor into a final batch, ends the background
  // tasks and closes the database: "закрыть базу пространства: ...". Runs once; later calls
  // return the first result. The last reference may go anywhere, a batch listener included:
  // on one of the traffic store's own tasks the store completes the close elsewhere.
  base::Status Close();
  bool Closed() const { return closed_.load(); }
  // Whether the workspace folder was seen moved, renamed or deleted.
  bool Gone() const { return gone_.load(); }

  // --- the record
  bool Trusted() const;
  // Marks the record trusted; stores nothing.
  void Trust();
  domain::workspace::Workspace Workspace() const;
  // The name rule, then the manifest is rewritten; the record changes only when both pass.
  base::Result<domain::workspace::Workspace> Rename(std::string_view name);

  // --- what the session holds
  platform::storage::sqlite::Database& Database() const { return traffic_->Database(); }
  const std::shared_ptr<domain::traffic::Repository>& Exchanges() const {
    return traffic_->Exchanges();
  }
  TrafficMonitor& Monitor() const { return traffic_->Monitor(); }
  TrafficStore& Traffic() const { return *traffic_; }
  const std::shared_ptr<platform::storage::sqlite::MonitoringRepository>& Checks() const {
    return traffic_->Checks();
  }
  const std::shared_ptr<platform::storage::bodyfiles::Store>& Bodies() const {
    return traffic_->Bodies();
  }
  const ContentStores& Stores() const { return stores_; }
  const platform::storage::machine::Workspace& Local() const { return local_; }
  const std::shared_ptr<platform::logging::Logger>& Logger() const { return logger_; }

  // --- caches of mock rules and mock-server definitions
  std::vector<domain::mocks::Rule> MockRules() const;
  std::vector<domain::mocks::Server> MockServerDefinitions() const;
  // The first cached definition with `id`.
  std::optional<domain::mocks::Server> MockServer(const domain::mocks::ServerID& id) const;
  // Calls `fn` with the cached definition of `id` under the read lock, without copying it;
  // false when there is none. `fn` must not call back into the session.
  bool WithMockServer(const domain::mocks::ServerID& id,
                      const std::function<void(const domain::mocks::Server&)>& fn) const;
  // The machine-local flags of the mock servers; empty when the state cannot be read.
  std::map<std::string, platform::storage::machine::LocalMockServer> LocalMockServers() const;
  // Rereads a cache; on failure the cache keeps its content and the error is returned.
  base::Status ReloadMocks(const base::Context& ctx);
  // Takes the name and capture rules of the manifest edited outside the program; a manifest
  // that does not read is logged and the record stays as it was.
  void ReloadManifest();
  // The winning enabled rule for a request, from the cache in one read-locked section; none
  // while the workspace is not trusted (a cloned folder's rules must not answer before the
  // user trusts it).
  std::optional<domain::mocks::Rule> Respond(std::string_view method, std::string_view host,
                                             std::string_view path) const;
  base::Status ReloadMockServers(const base::Context& ctx);

  // --- breakpoints kept on this machine
  domain::mocks::Breakpoints BreakpointRules() const;
  // Applies `change` to a copy, writes it to the machine-local file and keeps it; on a
  // failed write the set stays as it was.
  base::Result<domain::mocks::Breakpoints> UpdateBreakpoints(
      const std::function<
          base::Result<domain::mocks::Breakpoints>(const domain::mocks::Breakpoints&)>& change);

  // --- capture rules and the interception checks they answered no
  domain::workspace::CaptureRules CaptureRules() const;
  // Normalises the rules, writes them into the manifest and keeps them; the skipped count
  // starts again at 0. A failed write keeps the old rules and the count.
  base::Result<domain::workspace::CaptureRules> SetCaptureRules(
      const domain::workspace::CaptureRules& rules);
  // Whether the proxy intercepts `host`; a no is counted as skipped.
  bool Intercepts(std::string_view host);
  void CountSkipped() { skipped_.fetch_add(1, std::memory_order_relaxed); }
  int64_t Skipped() const { return skipped_.load(std::memory_order_relaxed); }
  void ResetSkipped() { skipped_.store(0, std::memory_order_relaxed); }

  // --- the API client's active environment (machine-local)
  std::string ActiveEnvironment() const;
  base::Status SetActiveEnvironment(const std::string& id);

  // --- stored bodies
  base::Result<std::unique_ptr<BodyStream>> OpenBody(const BodySource& source) const {
    return OpenStoredBody(*Bodies(), source);
  }
  BodyPreviewResult BodyPreview(const BodySource& source, int64_t n) const {
    return PreviewStoredBody(*Bodies(), source, n);
  }
  // Deletes every exchange of `origin` and the body files they referenced.
  base::Status ClearTraffic(const base::Context& ctx, const domain::traffic::Origin& origin) {
    return traffic_->ClearTraffic(ctx, origin);
  }

  // --- retention
  base::Result<TrafficStorage> Storage(const base::Context& ctx) { return traffic_->Storage(ctx); }
  // One enforcement of the policy: the total deleted so far and the failure, if any.
  domain::traffic::PruneResult EnforceRetention(const base::Context& ctx,
                                                const RetentionPolicy& policy) {
    return traffic_->EnforceRetention(ctx, policy);
  }
  // Asks the retention task for an extra run; merges with one already pending.
  void NudgeRetention() { traffic_->NudgeRetention(); }

 private:
  Session(domain::workspace::Workspace record, SessionHooks hooks);

  void OnChange(const platform::watch::Change& change);
  void LoadBreakpoints();
  base::Status Shut();

  std::shared_ptr<TrafficStore> traffic_;
  ContentStores stores_;

  mutable RwLock mu_;  // the record and the three caches
  domain::workspace::Workspace record_;
  std::vector<domain::mocks::Rule> mock_rules_;
  std::vector<domain::mocks::Server> mock_servers_;
  domain::mocks::Breakpoints breakpoints_;

  std::atomic<int64_t> skipped_{0};

  SessionHooks hooks_;
  platform::storage::machine::Workspace local_;
  std::shared_ptr<platform::logging::Logger> logger_;
  base::Context open_ctx_;  // the opener's values without its cancellation
  std::unique_ptr<platform::watch::Watcher> watcher_;

  // ErrWorkspaceGone once the folder was seen gone or is no folder now; under `mu_`.
  base::Status CheckPresent() const;

  std::once_flag close_once_;
  std::atomic<bool> gone_{false};
  std::atomic<bool> closed_{false};
  base::Status close_result_;
};

}  // namespace vantrell::app
