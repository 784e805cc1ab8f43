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
