// The part of the monitoring history repository that the workspace's retention task needs:
// trimming old rows of the three monitoring tables and measuring the space they take.
#pragma once

#include <cstdint>
#include <memory>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/platform/storage/sqlite/sqlite.h"

namespace vantrell::platform::storage::sqlite {

// One hour in Unix milliseconds; the hourly summaries are keyed by multiples of it.
inline constexpr int64_t kHourMs = 3600000;

class MonitoringRepository {
 public:
  explicit MonitoringRepository(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  // In one transaction: deletes the beats checked before `beats_before`, the hourly rows of
  // hours that began before `history_before` rounded down to its hour, and the incidents
  // that ended before `history_before`. Open incidents are kept however old.
  base::Status Prune(const base::Context& ctx, const base::Time& beats_before,
                     const base::Time& history_before);

  // The bytes of the pages that the monitoring tables and their indexes occupy in the
  // database file (from the dbstat table). Pruning traffic cannot free this space.
  base::Result<int64_t> StorageBytes(const base::Context& ctx);

 private:
  std::shared_ptr<Database> db_;
};

}  // namespace vantrell::platform::storage::sqlite
