// Verdicts of single checks, the running status of a monitor, and the records of monitoring
// history shared by the scheduler, the history tables and the services.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/time.h"
#include "internal/domain/uptime/monitor.h"

namespace vantrell::domain::uptime {

inline constexpr std::string_view kUp = "up";
inline constexpr std::string_view kDegraded = "degraded";
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kDown = "down";

inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kRecovered = "recovered";

struct Verdict {
  std::string status;
  std::string message;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

struct Tracker {
  std::string status;  // empty before the first check
  base::Time since;
  int64_t failures = 0;
  std::string message;

  // The tracker after `v`, and the transition ("", "failed" or "recovered").
  std::pair<Tracker, std::string> Apply(const Verdict& v, int64_t retries,
                                        const base::Time& at) const;
  friend bool operator==(const Tracker&, const Tracker&) = default;
};

struct Beat {
  int64_t id = 0;
  MonitorID monitor_id;
  base::Time at;
  std::string status;
  int status_code = 0;
  Timing timing;
  std::string message;
  std::string exchange_id;
  bool manual = false;
  friend bool operator==(const Beat&, const Beat&) = default;
};

struct Incident {
  std::string id;
  MonitorID monitor_id;
  base::Time started_at;
  base::Time ended_at;  // zero while open
  std::string message;
  int status_code = 0;
  std::string exchange_id;

  bool Open() const { return ended_at.IsZero(); }
  std::chrono::nanoseconds Duration(const base::Time& now) const;
  friend bool operator==(const Incident&, const Incident&) = default;
};

struct Summary {
  int64_t checks = 0;
  int64_t up = 0;
  int64_t degraded = 0;
  int64_t down = 0;

  Summary Add(const Summary& o) const;
  // (up + degraded) / (up + degraded + down), and whether that is defined.
  std::pair<double, bool> Ratio() const;
  friend bool operator==(const Summary&, const Summary&) = default;
};

struct Latency {
  double average = 0;
  double p95 = 0;
  int64_t samples = 0;
};

Verdict Evaluate(const Monitor& m, const Observation& o);
// The degraded message for a certificate with `left` until it expires.
std::string CertificateMessage(std::chrono::nanoseconds left);
// Average and 95th percentile (the sorted value at ceil(0.95 n) - 1) of response times in ms.
Latency MeasureLatency(std::vector<double> ms);

}  // namespace vantrell::domain::uptime
