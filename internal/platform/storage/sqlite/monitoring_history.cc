#include "internal/platform/storage/sqlite/monitoring_history.h"

namespace vantrell::platform::storage::sqlite {
namespace {

// Rounds Unix milliseconds down to the start of their hour (also before 1970).
int64_t HourOf(int64_t ms) {
  int64_t r = ms % kHourMs;
  if (r < 0) r += kHourMs;
  return ms - r;
}

base::Status ExecWith(Conn& c, std::string_view sql, int64_t bound, std::string_view phrase) {
  auto stmt = c.Prepare(sql);
  if (!stmt) return base::Fail(base::Wrap(phrase, stmt.error()));
  stmt->Bind(1, bound);
  if (auto st = stmt->Exec(); !st) return base::Fail(base::Wrap(phrase, st.error()));
  return base::Ok();
}

}  // namespace

base::Status MonitoringRepository::Prune(const base::Context& ctx, const base::Time& beats_before,
                                         const base::Time& history_before) {
  const int64_t beats_ms = beats_before.UnixMilli();
  const int64_t history_ms = history_before.UnixMilli();
  return db_->WithTransaction(ctx, [&](Conn& c) -> base::Status {
    VT_RETURN_IF_ERROR(ExecWith(c, "DELETE FROM monitor_beats WHERE checked_at < ?1", beats_ms,
                                "удалить старые проверки"));
    VT_RETURN_IF_ERROR(ExecWith(c, "DELETE FROM monitor_hours WHERE hour < ?1", HourOf(history_ms),
                                "удалить старые сводки"));
    VT_RETURN_IF_ERROR(
        ExecWith(c, "DELETE FROM monitor_incidents WHERE ended_at <> 0 AND ended_at < ?1",
                 history_ms, "удалить старые инциденты"));
    return base::Ok();
  });
}

base::Result<int64_t> MonitoringRepository::StorageBytes(const base::Context& ctx) {
  int64_t bytes = 0;
  auto st = db_->WithConn(ctx, [&](Conn& c) -> base::Status {
    auto stmt = c.Prepare(
        "SELECT coalesce(sum(pgsize), 0) FROM dbstat WHERE name IN (SELECT name FROM "
        "sqlite_schema WHERE tbl_name IN ('monitor_beats', 'monitor_hours', "
        "'monitor_incidents'))");
    if (!stmt) return base::Fail(stmt.error());
    auto row = stmt->Step();
    if (!row) return base::Fail(row.error());
    if (*row) bytes = stmt->Int(0);
    return base::Ok();
  });
  if (!st) return base::Fail(base::Wrap("измерить историю мониторинга", st.error()));
  return bytes;
}

}  // namespace vantrell::platform::storage::sqlite
