// Retention: keeps an open workspace's traffic within the age and space limits of the
// settings, and trims its monitoring history. The session runs it on its background task.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "internal/config/config.h"
#include "internal/domain/traffic/repository.h"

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

}  // namespace vantrell::app
