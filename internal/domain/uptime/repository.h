// The monitoring history as the scheduler, the checks and the services see it: beats, hourly
// summaries and incidents of every monitor of the workspace.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/domain/uptime/verdict.h"

namespace vantrell::domain::uptime {
namespace uptime = ::vantrell::domain::uptime;

// One bucket of the response-time chart; times in milliseconds.
struct Point {
  base::Time at;
  int64_t checks = 0;
  int64_t down = 0;
  double average = 0;
  double maximum = 0;
  double dns = 0;
  double connect = 0;
  double tls = 0;
  double waiting = 0;
  double transfer = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

class Repository {
 public:
  virtual ~Repository() = default;
  virtual base::Status CloseIncident(const base::Context& ctx, const MonitorID& id,
                                     const base::Time& at) = 0;
  virtual base::Result<std::vector<double>> Durations(const base::Context& ctx, const MonitorID& id,
                                                      const base::Time& since) = 0;
  virtual base::Status Forget(const base::Context& ctx, const MonitorID& id) = 0;
  virtual base::Result<std::vector<Incident>> Incidents(const base::Context& ctx,
                                                        const MonitorID& id, int64_t limit) = 0;
  virtual base::Result<std::map<MonitorID, Beat>> Latest(const base::Context& ctx) = 0;
  virtual base::Status OpenIncident(const base::Context& ctx, const Incident& incident) = 0;
  virtual base::Result<std::map<MonitorID, Incident>> OpenIncidents(const base::Context& ctx) = 0;
  virtual base::Status Prune(const base::Context& ctx, const base::Time& beats_before,
                             const base::Time& history_before) = 0;
  virtual base::Result<std::vector<Beat>> Recent(const base::Context& ctx, const MonitorID& id,
                                                 int64_t before, int64_t limit) = 0;
  virtual base::Result<std::map<MonitorID, std::vector<Beat>>> RecentAll(const base::Context& ctx,
                                                                         int64_t limit) = 0;
  virtual base::Result<Beat> SaveBeat(const base::Context& ctx, const Beat& beat) = 0;
  virtual base::Result<std::vector<Point>> Series(const base::Context& ctx, const MonitorID& id,
                                                  const base::Time& since,
                                                  std::chrono::nanoseconds width) = 0;
  virtual base::Result<std::map<MonitorID, uptime::Summary>> Summaries(const base::Context& ctx,
                                                                       const base::Time& since) = 0;
  virtual base::Result<uptime::Summary> Summary(const base::Context& ctx, const MonitorID& id,
                                                const base::Time& since) = 0;
};

}  // namespace vantrell::domain::uptime
