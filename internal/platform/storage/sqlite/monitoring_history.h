// The monitoring history in the workspace database: beats, hourly summaries and incidents of
// the tables of migration 6. Stored values are read as untrusted: times and durations out of
// range are clamped, so a damaged row never breaks a reader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/domain/uptime/repository.h"
#include "internal/platform/storage/sqlite/sqlite.h"

namespace vantrell::platform::storage::sqlite {

// One hour in Unix milliseconds; the hourly summaries are keyed by multiples of it.
inline constexpr int64_t kHourMs = 3600000;
// Rows deleted per transaction by Prune, so that no long write keeps beat saves and traffic
// batches out.
inline constexpr int64_t kHistoryPruneChunk = 5000;

class MonitoringRepository final : public domain::uptime::Repository {
 public:
  explicit MonitoringRepository(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  base::Status CloseIncident(const base::Context& ctx, const domain::uptime::MonitorID& id,
                             const base::Time& at) override;
  base::Result<std::vector<double>> Durations(const base::Context& ctx,
                                              const domain::uptime::MonitorID& id,
                                              const base::Time& since) override;
  base::Status Forget(const base::Context& ctx, const domain::uptime::MonitorID& id) override;
  base::Result<std::vector<domain::uptime::Incident>> Incidents(const base::Context& ctx,
                                                                const domain::uptime::MonitorID& id,
                                                                int64_t limit) override;
  base::Result<std::map<domain::uptime::MonitorID, domain::uptime::Beat>> Latest(
      const base::Context& ctx) override;
  base::Status OpenIncident(const base::Context& ctx,
                            const domain::uptime::Incident& incident) override;
  base::Result<std::map<domain::uptime::MonitorID, domain::uptime::Incident>> OpenIncidents(
      const base::Context& ctx) override;
  // Deletes the beats checked before `beats_before`, the hourly rows of hours that began
  // before `history_before` rounded down to its hour, and the incidents that ended before
  // `history_before`, in that order and in transactions of at most kHistoryPruneChunk rows each.
  // Open incidents are kept however old. A failing chunk ends it; earlier chunks stay
  // deleted.
  base::Status Prune(const base::Context& ctx, const base::Time& beats_before,
                     const base::Time& history_before) override;
  base::Result<std::vector<domain::uptime::Beat>> Recent(const base::Context& ctx,
                                                         const domain::uptime::MonitorID& id,
                                                         int64_t before, int64_t limit) override;
  // Per monitor its newest beats by check time (ties by identifier), found by stepping
  // through the monitors on the index instead of numbering every row.
  base::Result<std::map<domain::uptime::MonitorID, std::vector<domain::uptime::Beat>>> RecentAll(
      const base::Context& ctx, int64_t limit) override;
  base::Result<domain::uptime::Beat> SaveBeat(const base::Context& ctx,
                                              const domain::uptime::Beat& beat) override;
  base::Result<std::vector<domain::uptime::Point>> Series(const base::Context& ctx,
                                                          const domain::uptime::MonitorID& id,
                                                          const base::Time& since,
                                                          std::chrono::nanoseconds width) override;
  base::Result<std::map<domain::uptime::MonitorID, domain::uptime::Summary>> Summaries(
      const base::Context& ctx, const base::Time& since) override;
  base::Result<domain::uptime::Summary> Summary(const base::Context& ctx,
                                                const domain::uptime::MonitorID& id,
                                                const base::Time& since) override;

  // The bytes of the pages that the monitoring tables and their indexes occupy in the
  // database file (from the dbstat table). Pruning traffic cannot free this space.
  base::Result<int64_t> StorageBytes(const base::Context& ctx);

 private:
  std::shared_ptr<Database> db_;
};

// The smallest monitor identifier after `after` (the first one without it) in `table`, whose
// index begins with "monitor_id": a loose index scan, one search per monitor however many
// rows each has. None when no monitor follows.
base::Result<std::optional<std::string>> NextMonitor(Conn& c, std::string_view table,
                                                     const std::optional<std::string>& after);

// Rounds Unix milliseconds down to the start of their hour (also before 1970).
int64_t HourOf(int64_t ms);
// A stored time in Unix milliseconds as a local time, clamped into the years 1 to 9999.
base::Time StoredTime(int64_t ms);
// A stored duration in floating-point milliseconds as whole nanoseconds; NaN reads as 0 and
// values beyond the range saturate.
std::chrono::nanoseconds StoredDuration(double ms);

}  // namespace vantrell::platform::storage::sqlite
