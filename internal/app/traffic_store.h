// The traffic store of one open workspace: its database with the exchange and monitoring
// repositories, its body files, the traffic monitor that batches captured exchanges into
// the database, and the background task that sweeps orphan body files and enforces the
// retention policy. The session holds one; its tasks touch only the store, never the
// session, so the store may outlive the session that opened it.
//
// Closing waits for the store's own tasks. When the close is asked for on one of those
// tasks (a batch listener or a prune listener that drops the last reference to the
// session), the wait is handed to the closing thread of the process instead, which keeps
// the store alive until both tasks have ended and the database is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "internal/app/exchange_bodies.h"
#include "internal/app/retention.h"
#include "internal/app/traffic_monitor.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/domain/traffic/repository.h"
#include "internal/platform/logging/logging.h"
#include "internal/platform/storage/bodyfiles/store.h"
#include "internal/platform/storage/sqlite/monitoring_history.h"
#include "internal/platform/storage/sqlite/sqlite.h"

namespace vantrell::app {

// Body files younger than this are never swept: their exchange may still be on its way.
inline constexpr std::chrono::seconds kOrphanBodyAge{60};
// Free pages of a file without auto-vacuum that make the store rewrite it when it opens (a
// quarter of the file at least, too).
inline constexpr int64_t kWastefulBytes = int64_t{16} << 20;

struct TrafficStoreOptions {
  std::string workspace_id;  // told to the prune listener
  std::shared_ptr<platform::logging::Logger> logger;
  BatchListener on_batch;
  PruneListener on_pruned;
  std::function<RetentionPolicy()> retention_policy;
  std::function<base::Time()> now;  // the system clock when empty
  TrafficMonitorOptions monitor;
  std::chrono::seconds retention_interval = kRetentionInterval;
};

class TrafficStore : public std::enable_shared_from_this<TrafficStore> {
 public:
  // Opens and migrates the database at `db_path` (errors unchanged) over the body folder
  // `bodies`; the tasks are not running yet.
  // A file there that holds no database (empty, or not a database at all) or whose pages
  // SQLite finds damaged is kept aside as "<name>.bad-<unix seconds>" (its log files
  // likewise) and a new database is made in its place; OpenNotice says so. A file without
  // auto-vacuum that holds kWastefulBytes of free pages or more (a quarter of it at least) is
  // rewritten with it first.
  static base::Result<std::shared_ptr<TrafficStore>> Open(const base::Context& ctx,
                                                          const std::string& db_path,
                                                          const std::string& bodies,
                                                          TrafficStoreOptions options);
  // Keeps the database file at `db_path` and its log files aside as "<name>.bad-<unix
  // seconds>"; the name the database got, or the rename's error.
  static base::Result<std::string> SetAside(const std::string& db_path, const base::Time& now);
  ~TrafficStore();
  TrafficStore(const TrafficStore&) = delete;
  TrafficStore& operator=(const TrafficStore&) = delete;

  // Starts the batching loop and the background task (sweep, then retention every
  // interval or when nudged) on `ctx`'s values, without its cancellation.
  void Start(const base::Context& ctx);
  // Drains the monitor into a final batch, ends both tasks and closes the database:
  // "закрыть базу пространства: ...". Runs once; later calls wait for that run and return
  // its result. Asked for on one of the store's own tasks, it returns at once and the
  // close completes on the closing thread (a failure is logged there).
  base::Status Close();

  platform::storage::sqlite::Database& Database() const { return *database_; }
  const std::shared_ptr<domain::traffic::Repository>& Exchanges() const { return exchanges_; }
  TrafficMonitor& Monitor() const { return *monitor_; }
  const std::shared_ptr<platform::storage::sqlite::MonitoringRepository>& Checks() const {
    return checks_;
  }
  const std::shared_ptr<platform::storage::bodyfiles::Store>& Bodies() const { return bodies_; }

  // Deletes every exchange of `origin` and the body files they referenced.
  base::Status ClearTraffic(const base::Context& ctx, const domain::traffic::Origin& origin);
  // Removes body files that no exchange references (older than kOrphanBodyAge) and, with
  // `messages`, WebSocket messages whose exchange is not stored; logs what it did.
  void Sweep(const base::Context& ctx, bool messages);

  base::Result<TrafficStorage> Storage(const base::Context& ctx);

  // What happened to the database file when the store opened (kept aside and replaced), in
  // words for the user; empty when it opened as it was.
  // Later, what happened to it while open (deleted or replaced by another program and made
  // anew, see CheckFile).
  std::string OpenNotice() const;
  // Before each batch: when the database file at the path is no longer the one opened (a
  // `git clean`, another instance's reset), stops writing into the old one, opens the file
  // now there (a new one when there is none), says so in OpenNotice and tells the prune
  // listener that every exchange shown so far is gone. True when it reopened.
  bool CheckFile(const base::Context& ctx);
  // Records `err` when it says that the database is damaged; true then.
  bool NoteDamage(const base::Error& err);
  // Whether a query found the database damaged since the store opened.
  bool Damaged() const { return damaged_.load(); }
  // One enforcement of the policy: the total deleted so far and the failure, if any.
  domain::traffic::PruneResult EnforceRetention(const base::Context& ctx,
                                                const RetentionPolicy& policy);
  // Asks the background task for an extra run; merges with one already pending.
  void NudgeRetention();

 private:
  explicit TrafficStore(TrafficStoreOptions options);
  base::Time Now() const;
  bool OnOwnTask() const;
  base::Status Shut();
  void BackgroundTask();
  void RetainOnce(const base::Context& ctx);

  const TrafficStoreOptions options_;
  const std::shared_ptr<platform::logging::Logger> logger_;
  std::shared_ptr<platform::storage::sqlite::Database> database_;
  std::shared_ptr<domain::traffic::Repository> exchanges_;
  std::shared_ptr<platform::storage::sqlite::MonitoringRepository> checks_;
  std::shared_ptr<platform::storage::bodyfiles::Store> bodies_;
  std::unique_ptr<TrafficMonitor> monitor_;

  mutable std::mutex notice_mu_;
  std::string open_notice_;
  std::atomic<bool> damaged_{false};
  // When the database was made: body files older than that are not its own and are never
  // swept as its orphans (a database made anew over a workspace's old body files).
  std::optional<base::Time> created_at_;

  std::mutex retention_mu_;  // one retention run at a time
  std::mutex nudge_mu_;
  std::condition_variable nudge_cv_;
  bool nudged_ = false;
  bool background_done_ = false;

  base::Context background_ctx_;
  base::CancelFunc background_cancel_;
  std::jthread monitor_task_;
  std::jthread background_task_;

  std::mutex close_mu_;
  std::condition_variable close_cv_;
  enum class CloseState { kOpen, kClosing, kClosed } close_state_ = CloseState::kOpen;
  base::Status close_result_;
};

}  // namespace vantrell::app
