// The schedule of one open workspace: its plan of monitors under one lock, the loop thread
// that starts checks when they fall due, and the four workers that run them. Internal to
// Monitoring (monitoring.cc holds the scheduling, monitoring_checks.cc one check).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/app/monitoring.h"
#include "internal/app/sent_exchanges.h"
#include "internal/app/session.h"
#include "internal/base/context.h"
#include "internal/base/time_source.h"
#include "internal/base/worker_pool.h"
#include "internal/domain/traffic/exchange.h"
#include "internal/domain/uptime/plan.h"

namespace vantrell::app {

class Monitoring::Schedule {
 public:
  // At most this many checks run at once.
  static constexpr size_t kWorkers = 4;

  Schedule(Monitoring& owner, std::shared_ptr<Session> session, const base::Context& parent);
  ~Schedule();
  Schedule(const Schedule&) = delete;
  Schedule& operator=(const Schedule&) = delete;

  // History into trackers, then the monitor files.
  void Restore();
  // The monitor files into the plan; a failed scan changes nothing.
  void Reload();
  void StartLoop();
  // Refuses new checks, cancels the running requests and returns once the loop and every
  // check ended.
  void Close();

  std::vector<domain::uptime::MonitorState> States() const;
  std::vector<domain::uptime::Beat> CheckNow(const base::Context& ctx,
                                             const std::vector<domain::uptime::MonitorID>& ids);

 private:
  struct Observed {
    std::optional<domain::traffic::Exchange> exchange;
    domain::uptime::Observation observation;
    SecretMask mask;  // the secrets of the monitor's environment
  };

  base::Reading Now() const { return clock_.Now(); }
  void Loop();
  // Forgets the monitors whose files have stayed away past the grace period and closes the
  // incident of each one that was down: it is gone, not down.
  void DropGone(const base::Reading& now);
  // Queues the check of a monitor already marked running and counted; `done` (may be
  // empty) takes its beat, empty when nothing was recorded.
  void Submit(domain::uptime::MonitorID id, bool manual,
              std::function<void(domain::uptime::Beat)> done);
  domain::uptime::Beat Run(const domain::uptime::MonitorID& id, bool manual);
  void Release(const domain::uptime::MonitorID& id);
  // Tells the listeners the monitor's state as it is now, with `beats`. The state is read and
  // published under one lock, so that listeners hear the states of two threads in the order
  // they were read: a state read while a check ran never arrives after the end of that check.
  void PublishState(const domain::uptime::MonitorID& id, std::vector<domain::uptime::Beat> beats);

  // monitoring_checks.cc
  Observed Observe(const domain::uptime::MonitorEntry& entry);
  domain::uptime::Beat Record(const base::Context& ctx,
                              const std::optional<domain::traffic::Exchange>& exchange, bool manual,
                              const domain::uptime::MonitorEntry& entry,
                              const domain::uptime::Observation& o, const SecretMask& mask);
  void Transition(const base::Context& ctx, const std::string& transition,
                  const std::string& streak_exchange, bool manual,
                  const domain::uptime::MonitorEntry& entry, const domain::uptime::Tracker& before,
                  const domain::uptime::Tracker& after, const domain::uptime::Observation& o);
  void Warn(std::string_view message, const base::Error& error) const;

  Monitoring& owner_;
  const std::shared_ptr<Session> session_;
  base::TimeSource& clock_;
  const std::string workspace_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  base::Alarm wake_;

  std::mutex reload_mu_;          // one scan and its application at a time
  std::mutex publish_mu_;         // one state read and its publication at a time
  mutable std::mutex mu_;         // everything below
  std::condition_variable idle_;  // checks_ fell to 0
  bool closing_ = false;
  int64_t checks_ = 0;  // queued and running checks
  domain::uptime::Plan plan_;

  std::thread loop_;
  base::WorkerPool workers_{kWorkers};  // last: its threads end before the rest goes
};

}  // namespace vantrell::app
