// Uptime monitoring of the open workspace: one schedule per open workspace runs the monitor
// files' checks when they fall due (only while the workspace is trusted), four at a time,
// records beats, failing exchanges and incidents, raises alerts through the notifier and
// tells the listeners of every check's start and end. Manual checks run in any workspace.
//
//   auto& m = runtime.Monitoring();
//   m.Subscribe([](const app::MonitoringUpdate& u) { ... });  // on the check's thread
//   auto beats = m.CheckNow(ctx, {});                          // every monitor, by hand
//
// The runtime starts and stops the schedule with the workspace and calls Reload when the
// "monitors" folder changed.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/app/controllers.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time_source.h"
#include "internal/domain/apiclient/request.h"
#include "internal/domain/uptime/plan.h"
#include "internal/domain/uptime/repository.h"
#include "internal/domain/uptime/store.h"
#include "internal/domain/uptime/verdict.h"
#include "internal/requester/executor.h"

namespace vantrell::app {

class Runtime;
class Session;

// Bodies of check responses kept in the exchange record.
inline constexpr int64_t kMonitorMaxBody = 1048576;

// One published update: a check began (no beats, its state checking) or ended (the stored
// beat, its state after the check).
struct MonitoringUpdate {
  std::string workspace_id;
  std::vector<domain::uptime::Beat> beats;
  std::vector<domain::uptime::MonitorState> states;
};

using MonitoringListener = std::function<void(const MonitoringUpdate&)>;
// Shows a desktop notification; returns at once.
using Notifier = std::function<void(std::string title, std::string body)>;

class Monitoring : public MonitoringController {
 public:
  Monitoring(Runtime& runtime, requester::Executor executor);
  // Stop.
  ~Monitoring() override;
  Monitoring(const Monitoring&) = delete;
  Monitoring& operator=(const Monitoring&) = delete;

  // --- the workspace lifecycle
  // Stops the previous schedule, reads the history and the monitor files, then starts the
  // loop. `ctx` lends its values, not its cancellation.
  void Start(const base::Context& ctx, std::shared_ptr<Session> session) override;
  // Cancels the checks' requests and returns once the loop and every check ended.
  void Stop() override;
  void Reload() override;
  void SetNotifier(Notifier notify) override;

  // --- what the service calls
  // Listeners run in registration order on the check's thread, outside every lock; none is
  // ever removed.
  void Subscribe(MonitoringListener listener);
  // The monitors of the open workspace by identifier; empty when none is open.
  std::vector<domain::uptime::MonitorState> States() const;
  // Manual checks of `ids` (every monitor when empty), also in an untrusted workspace and of
  // paused monitors; unknown monitors and those being checked are left out. The beats in the
  // order the checks finished; when `ctx` ends first, those finished so far (the rest are
  // still recorded). ErrNoWorkspace when none is open.
  base::Result<std::vector<domain::uptime::Beat>> CheckNow(
      const base::Context& ctx, const std::vector<domain::uptime::MonitorID>& ids);

  // --- for the scenarios
  Runtime& runtime() const { return runtime_; }

  // >>> monitoring scenarios (monitoring_scenarios.cc)
  // What the monitoring page does with the open workspace's monitor files and history. Every
  // call but Draft fails with ErrNoWorkspace when no workspace is open; the store's and the
  // repository's failures pass unchanged. Changes that alter what the schedule runs reload
  // it: files first, then Reload, then history.

  // The availability of the last 24 hours, 7, 30 and 365 days; none for a period without
  // counted checks.
  struct MonitorUptime {
    std::optional<double> day, week, month, year;
  };
  struct MonitorStats {
    MonitorUptime uptime;
    domain::uptime::Latency latency;
    std::vector<domain::uptime::Point> series;
    std::vector<domain::uptime::Incident> incidents;  // the 20 newest, newest first
  };
  struct MonitorOverview {
    std::vector<domain::uptime::MonitorState> states;
    std::map<domain::uptime::MonitorID, std::vector<domain::uptime::Beat>> recent;  // newest first
    std::map<domain::uptime::MonitorID, double> uptime;   // of the last 24 hours
    std::map<domain::uptime::MonitorID, double> latency;  // ms of the newest passing recent beat
  };
  // A collection folder made monitors: the monitors folder, how many were made, and the
  // failure that ended the import (those made before it stay).
  struct FolderImport {
    std::string folder;
    int64_t created = 0;
    base::Status status;
  };

  base::Result<std::vector<domain::uptime::Node>> Tree(const base::Context& ctx);
  base::Result<domain::uptime::MonitorEntry> Get(const base::Context& ctx,
                                                 const domain::uptime::MonitorID& id);
  // A new monitor (empty identifier: a new one is given) goes into `folder`; an existing one
  // stays where it is.
  base::Result<domain::uptime::MonitorEntry> Save(const base::Context& ctx, std::string_view folder,
                                                  domain::uptime::MonitorEntry entry);
  // An unsaved monitor with a GET request named `name`; works without a workspace.
  domain::uptime::MonitorEntry Draft(std::string_view name);
  base::Result<domain::uptime::MonitorEntry> FromRequest(const base::Context& ctx,
                                                         std::string_view folder,
                                                         const domain::apiclient::Request& request);
  base::Result<domain::uptime::MonitorEntry> FromCollection(const base::Context& ctx,
                                                            const std::string& request_id,
                                                            std::string_view folder);
  // A monitor made from a recorded exchange, with what became of the request's credentials
  // (see WithholdCredentials; empty when it carried none).
  struct MonitorImport {
    domain::uptime::MonitorEntry entry;
    std::string withheld;
  };
  base::Result<MonitorImport> FromExchange(const base::Context& ctx, const std::string& exchange_id,
                                           std::string_view folder);
  // Every request below the collection folder `path` as a monitor, in a monitors folder of
  // the same name at the root (reused when it exists), sub-folders alike.
  FolderImport FromCollectionFolder(const base::Context& ctx, std::string_view path);
  base::Status Delete(const base::Context& ctx, const domain::uptime::MonitorID& id);
  base::Status Move(const base::Context& ctx, const domain::uptime::MonitorID& id,
                    std::string_view folder);
  base::Result<std::string> CreateFolder(const base::Context& ctx, std::string_view parent,
                                         std::string_view name);
  base::Result<std::string> RenameFolder(const base::Context& ctx, std::string_view path,
                                         std::string_view name);
  base::Result<std::string> MoveFolder(const base::Context& ctx, std::string_view path,
                                       std::string_view parent);
  // Forgets the history of every monitor that was in the folder; those failures joined.
  base::Status DeleteFolder(const base::Context& ctx, std::string_view path);
  // In order; the first failure ends it, without a reload, and earlier changes stay.
  base::Status SetPaused(const base::Context& ctx,
                         const std::vector<domain::uptime::MonitorID>& ids, bool paused);
  // The monitors in the folder and below it, in the store's order; every one for "".
  base::Result<std::vector<domain::uptime::MonitorID>> IDsIn(const base::Context& ctx,
                                                             std::string_view path);
  // `limit` recent beats per monitor (the service clamps it).
  base::Result<MonitorOverview> Overview(const base::Context& ctx, int64_t limit);
  // `range` is "hour", "day", "week" or "month"; anything else counts as "day".
  base::Result<MonitorStats> Stats(const base::Context& ctx, const domain::uptime::MonitorID& id,
                                   std::string_view range);
  // Newest first, below the beat `before` when it is positive.
  base::Result<std::vector<domain::uptime::Beat>> Beats(const base::Context& ctx,
                                                        const domain::uptime::MonitorID& id,
                                                        int64_t before, int64_t limit);
  // <<< monitoring scenarios

 private:
  class Schedule;
  friend class Schedule;

  std::shared_ptr<Schedule> Active() const;
  void Publish(const MonitoringUpdate& update) const;
  void Alert(const std::string& title, const std::string& body) const;

  Runtime& runtime_;
  std::shared_ptr<const requester::Executor> executor_;

  mutable std::mutex mu_;  // the three below; never held with a schedule's lock
  std::shared_ptr<Schedule> active_;
  std::shared_ptr<const std::vector<MonitoringListener>> listeners_;  // copied on write
  Notifier notify_;
};

// The checks' executor: "Vantrell/" and the version, 1 MiB of each body inline, system time.
requester::Executor MonitoringExecutor();
// The factory the program and the harness take; `tune` (may be empty) adjusts the executor
// (tests).
std::function<std::unique_ptr<Monitoring>(Runtime&)> MonitoringFactory(
    std::function<requester::Executor(requester::Executor)> tune = nullptr);
// What the runtime uses without a factory: lifecycle calls do nothing, so no check ever runs.
std::unique_ptr<Monitoring> NewMonitoringStandIn(Runtime& runtime);

}  // namespace vantrell::app
