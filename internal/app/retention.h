// Retention: keeps an open workspace's traffic within the age and space limits of the
// settings, and trims its monitoring history. The session runs it on its background task.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "internal/base/context.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/domain/traffic/repository.h"
#include "internal/platform/logging/logging.h"

namespace vantrell::app {

struct RetentionPolicy {
  std::chrono::nanoseconds max_age{0};  // 0 or less: no age limit
  int64_t max_bytes = 0;                // 0 or less: no space limit
  friend bool operator==(const RetentionPolicy&, const RetentionPolicy&) = default;
};

// "retentionDays" days and "maxStorageMB" MiB.
RetentionPolicy PolicyOf(const config::Traffic& traffic);

// The space a workspace's traffic takes, as the traffic page shows it.
struct TrafficStorage {
  int64_t database_bytes = 0;  // "databaseBytes"
  int64_t bodies_bytes = 0;    // "bodiesBytes"
  int64_t exchanges = 0;       // "exchanges"
  friend bool operator==(const TrafficStorage&, const TrafficStorage&) = default;
};

// Told of each retention run that deleted traffic: the workspace identifier and the total.
using PruneListener =
    std::function<void(const std::string& workspace_id, const domain::traffic::Pruned& pruned)>;

// How many passes a space-limited run makes at most.
inline constexpr int kMaxPrunePasses = 50;
// Between two runs of the retention loop when nothing nudges it.
inline constexpr std::chrono::seconds kRetentionInterval{600};

// What one enforcement of the policy works on (the session's repository, body files and
// monitoring history).
class RetentionTarget {
 public:
  virtual ~RetentionTarget() = default;
  virtual domain::traffic::PruneResult PruneBefore(const base::Context& ctx,
                                                   const base::Time& cutoff) = 0;
  virtual domain::traffic::PruneResult PruneOldest(const base::Context& ctx, int64_t n) = 0;
  virtual base::Result<TrafficStorage> Storage(const base::Context& ctx) = 0;
  // The bytes of the database that deleting traffic cannot free.
  virtual base::Result<int64_t> FixedBytes(const base::Context& ctx) = 0;
  virtual void RemoveBodies(const std::vector<std::string>& refs) = 0;
  // Gives the space that pruned rows leave back, so that the next Storage shows it.
  virtual void Compact(const base::Context&) {}
};

// Deletes traffic older than the age limit, then, while the space used exceeds the limit,
// the oldest exchanges until it is at most 90 % of it. Each pass sizes its prune by the
// larger of the average exchange and what the passes before actually freed, each measured
// after the freed space was given back, so that space freed late (or not at all) does not
// make the run delete far more than the target asks. Returns the total deleted so far
// (body files already removed) and the first failure.
domain::traffic::PruneResult EnforcePolicy(const base::Context& ctx, RetentionTarget& target,
                                           const RetentionPolicy& policy, const base::Time& now,
                                           const platform::logging::Logger& logger);

}  // namespace vantrell::app
