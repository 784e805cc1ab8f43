#include "internal/platform/storage/sqlite/monitoring_history.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace vantrell::platform::storage::sqlite {
namespace uptime = domain::uptime;
namespace {

constexpr int64_t kMinStoredMs = -62135596800000;  // 0001-01-01T00:00:00Z
constexpr int64_t kMaxStoredMs = 253402300799999;  // 9999-12-31T23:59:59.999Z

double Ms(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e6; }

// Deletes the rows of `table` that `where` names (?1 bound to `bound`, ?2 to `monitor` when
// given), kHistoryPruneChunk at a time, each chunk in a transaction of its own, until a chunk
// comes back short.
base::Status DeleteInChunks(const base::Context& ctx, Database& db, std::string_view table,
                            std::string_view where, int64_t bound, std::string_view phrase,
                            const std::optional<std::string>& monitor = std::nullopt) {
  const std::string sql = std::string("DELETE FROM ") + std::string(table) +
                          " WHERE rowid IN (SELECT rowid FROM " + std::string(table) + " WHERE " +
                          std::string(where) + " LIMIT " + std::to_string(kHistoryPruneChunk) + ")";
  while (true) {
    int64_t deleted = 0;
    auto st = db.WithTransaction(ctx, [&](Conn& c) -> base::Status {
      auto stmt = c.Prepare(sql);
      if (!stmt) return base::Fail(stmt.error());
      stmt->Bind(1, bound);
      if (monitor) stmt->Bind(2, *monitor);
      VT_RETURN_IF_ERROR(stmt->Exec());
      deleted = c.Changes();
      return base::Ok();
    });
    if (!st) return base::Fail(base::Wrap(phrase, st.error()));
    if (deleted < kHistoryPruneChunk) return base::Ok();
  }
}

// The hourly rows of the hours before `before_hour`, monitor by monitor on the primary key
// (monitor, hour). A condition on the hour alone reads every row of the table (a year of
// 1000 monitors is millions) while it holds the write lock; here each monitor's oldest hour
// is one search, and only monitors with old rows take the lock.
base::Status PruneHours(const base::Context& ctx, Database& db, int64_t before_hour) {
  constexpr std::string_view kPhrase = "удалить старые сводки";
  std::optional<std::string> monitor;
  while (true) {
    std::optional<int64_t> oldest;
    auto st = db.WithConn(ctx, [&](Conn& c) -> base::Status {
      VT_ASSIGN_OR_RETURN(monitor, NextMonitor(c, "monitor_hours", monitor));
      if (!monitor) return base::Ok();
      auto stmt = c.Prepare("SELECT min(hour) FROM monitor_hours WHERE monitor_id = ?1");
      if (!stmt) return base::Fail(stmt.error());
      stmt->Bind(1, *monitor);
      VT_ASSIGN_OR_RETURN(bool row, stmt->Step());
      if (row && !stmt->IsNull(0)) oldest = stmt->Int(0);
      return base::Ok();
    });
    if (!st) return base::Fail(base::Wrap(kPhrase, st.error()));
    if (!monitor) return base::Ok();
    if (oldest && *oldest < before_hour) {
      VT_RETURN_IF_ERROR(DeleteInChunks(ctx, db, "monitor_hours", "monitor_id = ?2 AND hour < ?1",
                                        before_hour, kPhrase, monitor));
    }
  }
}

}  // namespace

int64_t HourOf(int64_t ms) {
  int64_t r = ms % kHourMs;
  if (r < 0) r += kHourMs;
  return ms - r;
}

base::Time StoredTime(int64_t ms) {
  return base::Time::FromUnixMilli(std::clamp(ms, kMinStoredMs, kMaxStoredMs)).Local();
}

std::chrono::nanoseconds StoredDuration(double ms) {
  if (std::isnan(ms)) return std::chrono::nanoseconds(0);
  const double ns = ms * 1e6;
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  constexpr auto kMin = std::numeric_limits<int64_t>::min();
  if (ns >= static_cast<double>(kMax)) return std::chrono::nanoseconds(kMax);
  if (ns <= static_cast<double>(kMin)) return std::chrono::nanoseconds(kMin);
  return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

base::Result<uptime::Beat> MonitoringRepository::SaveBeat(const base::Context& ctx,
                                                          const uptime::Beat& beat) {
  uptime::Beat saved = beat;
  const int64_t at = beat.at.UnixMilli();
  const double total = Ms(beat.timing.total);
  auto st = db_->WithTransaction(ctx, [&](Conn& c) -> base::Status {
    {
      auto stmt = c.Prepare(
          "INSERT INTO monitor_beats (monitor_id, checked_at, status, status_code, total_ms, "
          "dns_ms, connect_ms, tls_ms, ttfb_ms, message, exchange_id, manual) VALUES "
          "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) RETURNING id");
      if (!stmt) return base::Fail(base::Wrap("записать проверку", stmt.error()));
      stmt->Bind(1, beat.monitor_id)
          .Bind(2, at)
          .Bind(3, beat.status)
          .Bind(4, beat.status_code)
          .Bind(5, total)
          .Bind(6, Ms(beat.timing.dns))
          .Bind(7, Ms(beat.timing.connect))
          .Bind(8, Ms(beat.timing.tls))
          .Bind(9, Ms(beat.timing.time_to_first_byte))
          .Bind(10, beat.message)
          .Bind(11, beat.exchange_id)
          .Bind(12, beat.manual ? 1 : 0);
      auto row = stmt->Step();
      if (!row) return base::Fail(base::Wrap("записать проверку", row.error()));
      saved.id = stmt->Int(0);
      // Finish the statement so the insert is complete before the next one.
      auto rest = stmt->Step();
      if (!rest) return base::Fail(base::Wrap("записать проверку", rest.error()));
    }
    // Pending checks never reach the hourly rows.
    if (beat.status == uptime::kPending) return base::Ok();
    auto stmt = c.Prepare(
        "INSERT INTO monitor_hours (monitor_id, hour, checks, up, degraded, down, total_ms_sum, "
        "total_ms_max) VALUES (?1, ?2, 1, ?3, ?4, ?5, ?6, ?6) ON CONFLICT (monitor_id, hour) DO "
        "UPDATE SET checks = checks + 1, up = up + excluded.up, degraded = degraded + "
        "excluded.degraded, down = down + excluded.down, total_ms_sum = total_ms_sum + "
        "excluded.total_ms_sum, total_ms_max = max(total_ms_max, excluded.total_ms_max)");
    if (!stmt) return base::Fail(base::Wrap("обновить почасовую сводку", stmt.error()));
    stmt->Bind(1, beat.monitor_id)
        .Bind(2, HourOf(at))
        .Bind(3, beat.status == uptime::kUp ? 1 : 0)
        .Bind(4, beat.status == uptime::kDegraded ? 1 : 0)
        .Bind(5, beat.status == uptime::kDown ? 1 : 0)
        .Bind(6, total);
    if (auto e = stmt->Exec(); !e)
      return base::Fail(base::Wrap("обновить почасовую сводку", e.error()));
    return base::Ok();
  });
  if (!st) return base::Fail(st.error());
  return saved;
}

base::Status MonitoringRepository::Forget(const base::Context& ctx, const uptime::MonitorID& id) {
  auto st = db_->WithTransaction(ctx, [&](Conn& c) -> base::Status {
    for (const char* sql : {"DELETE FROM monitor_beats WHERE monitor_id = ?1",
                            "DELETE FROM monitor_hours WHERE monitor_id = ?1",
                            "DELETE FROM monitor_incidents WHERE monitor_id = ?1"}) {
      auto stmt = c.Prepare(sql);
      if (!stmt) return base::Fail(stmt.error());
      stmt->Bind(1, id);
      VT_RETURN_IF_ERROR(stmt->Exec());
    }
    return base::Ok();
  });
  if (!st) return base::Fail(base::Wrap("удалить историю монитора", st.error()));
  return base::Ok();
}

base::Status MonitoringRepository::OpenIncident(const base::Context& ctx,
                                                const uptime::Incident& incident) {
  auto st = db_->WithConn(ctx, [&](Conn& c) -> base::Status {
    auto stmt = c.Prepare(
        "INSERT INTO monitor_incidents (id, monitor_id, started_at, ended_at, message, "
        "status_code, exchange_id) VALUES (?1, ?2, ?3, 0, ?4, ?5, ?6)");
    if (!stmt) return base::Fail(stmt.error());
    stmt->Bind(1, incident.id)
        .Bind(2, incident.monitor_id)
        .Bind(3, incident.started_at.UnixMilli())
        .Bind(4, incident.message)
        .Bind(5, incident.status_code)
        .Bind(6, incident.exchange_id);
    return stmt->Exec();
  });
  if (!st) return base::Fail(base::Wrap("записать инцидент", st.error()));
  return base::Ok();
}

base::Status MonitoringRepository::CloseIncident(const base::Context& ctx,
                                                 const uptime::MonitorID& id,
                                                 const base::Time& at) {
  auto st = db_->WithConn(ctx, [&](Conn& c) -> base::Status {
    auto stmt = c.Prepare(
        "UPDATE monitor_incidents SET ended_at = ?2 WHERE monitor_id = ?1 AND ended_at = 0");
    if (!stmt) return base::Fail(stmt.error());
    stmt->Bind(1, id).Bind(2, at.UnixMilli());
    return stmt->Exec();
  });
  if (!st) return base::Fail(base::Wrap("закрыть инцидент", st.error()));
  return base::Ok();
}

base::Status MonitoringRepository::Prune(const base::Context& ctx, const base::Time& beats_before,
                                         const base::Time& history_before) {
  // The cut-offs are fixed once, so every chunk deletes by the same bounds.
  const int64_t beats_ms = beats_before.UnixMilli();
  const int64_t history_ms = history_before.UnixMilli();
  VT_RETURN_IF_ERROR(DeleteInChunks(ctx, *db_, "monitor_beats", "checked_at < ?1", beats_ms,
                                    "удалить старые проверки"));
  VT_RETURN_IF_ERROR(PruneHours(ctx, *db_, HourOf(history_ms)));
  return DeleteInChunks(ctx, *db_, "monitor_incidents", "ended_at <> 0 AND ended_at < ?1",
                        history_ms, "удалить старые инциденты");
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
