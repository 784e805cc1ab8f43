// The reading side of the monitoring history.
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

#include "internal/platform/storage/sqlite/monitoring_history.h"

namespace vantrell::platform::storage::sqlite {
namespace uptime = domain::uptime;
namespace {

constexpr std::string_view kBeatColumns =
    "id, monitor_id, checked_at, status, status_code, total_ms, dns_ms, connect_ms, tls_ms, "
    "ttfb_ms, message, exchange_id, manual";
constexpr std::string_view kIncidentColumns =
    "id, monitor_id, started_at, ended_at, message, status_code, exchange_id";
constexpr int64_t kNoUpperBound = 4611686018427387903;

int StoredCode(int64_t v) {
  return static_cast<int>(
      std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

uptime::Beat BeatOf(const Stmt& s) {
  uptime::Beat b;
  b.id = s.Int(0);
  b.monitor_id = s.Text(1);
  b.at = StoredTime(s.Int(2));
  b.status = s.Text(3);
  b.status_code = StoredCode(s.Int(4));
  b.timing.total = StoredDuration(s.Real(5));
  b.timing.dns = StoredDuration(s.Real(6));
  b.timing.connect = StoredDuration(s.Real(7));
  b.timing.tls = StoredDuration(s.Real(8));
  b.timing.time_to_first_byte = StoredDuration(s.Real(9));
  b.message = s.Text(10);
  b.exchange_id = s.Text(11);
  b.manual = s.Int(12) != 0;
  return b;
}

uptime::Incident IncidentOf(const Stmt& s) {
  uptime::Incident i;
  i.id = s.Text(0);
  i.monitor_id = s.Text(1);
  i.started_at = StoredTime(s.Int(2));
  const int64_t ended = s.Int(3);
  if (ended != 0) i.ended_at = StoredTime(ended);
  i.message = s.Text(4);
  i.status_code = StoredCode(s.Int(5));
  i.exchange_id = s.Text(6);
  return i;
}

// Steps every row of `stmt` into `each`; a failing step gives `row_phrase`.
base::Status EachRow(Stmt& stmt, std::string_view row_phrase,
                     const std::function<void(const Stmt&)>& each) {
  while (true) {
    auto row = stmt.Step();
    if (!row) return base::Fail(base::Wrap(row_phrase, row.error()));
    if (!*row) return base::Ok();
    each(stmt);
  }
}

base::Result<uptime::Summary> SumHours(Conn& c, const std::string& id, int64_t since_hour,
                                       bool* any) {
  auto stmt = c.Prepare(
      "SELECT count(*), coalesce(sum(checks), 0), coalesce(sum(up), 0), coalesce(sum(degraded), "
      "0), coalesce(sum(down), 0) FROM monitor_hours WHERE monitor_id = ?1 AND hour >= ?2");
  if (!stmt) return base::Fail(stmt.error());
  stmt->Bind(1, id).Bind(2, since_hour);
  auto row = stmt->Step();
  if (!row) return base::Fail(row.error());
  uptime::Summary s;
  if (*row) {
    *any = stmt->Int(0) > 0;
    s = {stmt->Int(1), stmt->Int(2), stmt->Int(3), stmt->Int(4)};
  }
  return s;
}

}  // namespace

base::Result<std::optional<std::string>> NextMonitor(Conn& c, std::string_view table,
                                                     const std::optional<std::string>& after) {
  auto stmt = c.Prepare(after ? "SELECT min(monitor_id) FROM " + std::string(table) +
                                    " WHERE monitor_id > ?1"
                              : "SELECT min(monitor_id) FROM " + std::string(table));
  if (!stmt) return base::Fail(stmt.error());
  if (after) stmt->Bind(1, *after);
  auto row = stmt->Step();
  if (!row) return base::Fail(row.error());
  if (!*row || stmt->IsNull(0)) return std::optional<std::string>();
  return std::optional<std::string>(stmt->Text(0));
}

base::Result<std::vector<uptime::Beat>> MonitoringRepository::Recent(const base::Context& ctx,
                                                                     const uptime::MonitorID& id,
                                                                     int64_t before,
                                                                     int64_t limit) {
  std::vector<uptime::Beat> out;
  auto st = db_->WithConn(ctx, [&](Conn& c) -> base::Status {
    auto stmt = c.Prepare("SELECT " + std::string(kBeatColumns) +
                          " FROM monitor_beats WHERE monitor_id = ?1 AND id < ?2 ORDER BY id "
                          "DESC LIMIT ?3");
    if (!stmt) return base::Fail(stmt.error());
    stmt->Bind(1, id).Bind(2, before <= 0 ? kNoUpperBound : before).Bind(3, limit);
    return EachRow(*stmt, "прочитать проверку", [&](const Stmt& s) { out.push_back(BeatOf(s)); });
  });
  if (!st) return base::Fail(base::Wrap("прочитать проверки", st.error()));
  return out;
}

base::Result<std::map<uptime::MonitorID, std::vector<uptime::Beat>>>
MonitoringRepository::RecentAll(const base::Context& ctx, int64_t limit) {
  std::map<uptime::MonitorID, std::vector<uptime::Beat>> out;
  auto st = db_->WithConn(ctx, [&](Conn& c) -> base::Status {
    auto beats = c.Prepare("SELECT " + std::string(kBeatColumns) +
                           " FROM monitor_beats WHERE monitor_id = ?1 ORDER BY checked_at DESC, "
                           "id DESC LIMIT ?2");
    if (!beats) return base::Fail(beats.error());
    std::optional<std::string> at;
    while (true) {
      VT_ASSIGN_OR_RETURN(at, NextMonitor(c, "monitor_beats", at));
      if (!at) return base::Ok();
      beats->Reset();
      beats->Bind(1, *at).Bind(2, limit);
      auto& list = out[*at];
      VT_RETURN_IF_ERROR(
          EachRow(*beats, "прочитать проверку", [&](const Stmt& s) { list.push_back(BeatOf(s)); }));
    }
  });
  if (!st) return base::Fail(base::Wrap("прочитать последние проверки", st.error()));
  return out;
}

base::Result<std::map<uptime::MonitorID, uptime::Beat>> MonitoringRepository::Latest(
    const base::Context& ctx) {
  VT_ASSIGN_OR_RETURN(auto all, RecentAll(ctx, 1));
  std::map<uptime::MonitorID, uptime::Beat> out;
  for (auto& [id, beats] : all)
    if (!beats.empty()) out.emplace(id, std::move(beats.front()));
  return out;
}

base::Result<std::map<uptime::MonitorID, uptime::Summary>> MonitoringRepository::Summaries(
    const base::Context& ctx, const base::Time& since) {
  std::map<uptime::MonitorID, uptime::Summary> out;
  const int64_t hour = HourOf(since.UnixMilli());
  auto st = db_->WithConn(ctx, [&](Conn& c) -> base::Status {
    std::optional<std::string> at;
    while (true) {
      VT_ASSIGN_OR_RETURN(at, NextMonitor(c, "monitor_hours", at));
      if (!at) return base::Ok();
      bool any = false;
      VT_ASSIGN_OR_RETURN(uptime::Summary s, SumHours(c, *at, hour, &any));
      if (any) out.emplace(*at, s);
    }
  });
  if (!st) return base::Fail(base::Wrap("прочитать сводки", st.error()));
  return out;
}

base::Result<uptime::Summary> MonitoringRepository::Summary(const base::Context& ctx,
                                                            const uptime::MonitorID& id,
                                                            const base::Time& since) {
  uptime::Summary out;
  auto st = db_->WithConn(ctx, [&](Conn& c) -> base::Status {
    bool any = false;
    VT_ASSIGN_OR_RETURN(out, SumHours(c, id, HourOf(since.UnixMilli()), &any));
    return base::Ok();
  });
  if (!st) return base::Fail(base::Wrap("прочитать сводку", st.error()));
  return out;
}

base::Result<std::vector<uptime::Point>> MonitoringRepository::Series(
    const base::Context& ctx, const uptime::MonitorID& id, const base::Time& since,
    std::chrono::nanoseconds width) {
  int64_t w = std::chrono::duration_cast<std::chrono::milliseconds>(width).count();
  if (w <= 0) w = 1;
  std::vector<uptime::Point> out;
  std::optional<base::Error> row_error;
  auto st = db_->WithConn(ctx, [&](Conn& c) -> base::Status {
    // Integer division rounds toward zero; before 1970 the bucket is found by flooring.
    auto stmt = c.Prepare(
        "SELECT b, count(*), sum(status = 'down'), avg(total_ms), max(total_ms), avg(dns_ms), "
        "avg(connect_ms), avg(tls_ms), avg(ttfb_ms) FROM (SELECT (checked_at - ((checked_at % ?3 "
        "+ ?3) % ?3)) AS b, status, total_ms, dns_ms, connect_ms, tls_ms, ttfb_ms FROM "
        "monitor_beats WHERE monitor_id = ?1 AND checked_at >= ?2 AND status <> 'pending') GROUP "
        "BY b ORDER BY b");
    if (!stmt) return base::Fail(stmt.error());
    stmt->Bind(1, id).Bind(2, since.UnixMilli()).Bind(3, w);
    while (true) {
      auto row = stmt->Step();
      if (!row) {
        row_error = row.error();
        return base::Ok();
      }
      if (!*row) return base::Ok();
      uptime::Point p;
      p.at = StoredTime(stmt->Int(0));
      p.checks = stmt->Int(1);
      p.down = stmt->Int(2);
      p.average = stmt->Real(3);
      p.maximum = stmt->Real(4);
      p.dns = stmt->Real(5);
      p.connect = stmt->Real(6);
      p.tls = stmt->Real(7);
      const double ttfb = stmt->Real(8);
      p.waiting = std::max(0.0, ttfb - p.dns - p.connect - p.tls);
      p.transfer = std::max(0.0, p.average - ttfb);
      out.push_back(p);
    }
  });
  if (!st) return base::Fail(base::Wrap("прочитать график", st.error()));
  if (row_error) return base::Fail(*row_error);
  return out;
}

base::Result<std::vector<double>> MonitoringRepository::Durations(const base::Context& ctx,
                                                                  const uptime::MonitorID& id,
                                                                  const base::Time& since) {
  std::vector<double> out;
  auto st = db_->WithConn(ctx, [&](Conn& c) -> base::Status {
    auto stmt = c.Prepare(
        "SELECT total_ms FROM monitor_beats WHERE monitor_id = ?1 AND checked_at >= ?2 AND status "
        "IN ('up', 'degraded')");
    if (!stmt) return base::Fail(stmt.error());
    stmt->Bind(1, id).Bind(2, since.UnixMilli());
    return EachRow(*stmt, "прочитать проверку", [&](const Stmt& s) { out.push_back(s.Real(0)); });
  });
  if (!st) return base::Fail(base::Wrap("прочитать время ответа", st.error()));
  return out;
}

base::Result<std::vector<uptime::Incident>> MonitoringRepository::Incidents(
    const base::Context& ctx, const uptime::MonitorID& id, int64_t limit) {
  std::vector<uptime::Incident> out;
  auto st = db_->WithConn(ctx, [&](Conn& c) -> base::Status {
    auto stmt = c.Prepare("SELECT " + std::string(kIncidentColumns) +
                          " FROM monitor_incidents WHERE monitor_id = ?1 ORDER BY started_at "
                          "DESC LIMIT ?2");
    if (!stmt) return base::Fail(stmt.error());
    stmt->Bind(1, id).Bind(2, limit);
    return EachRow(*stmt, "прочитать инцидент",
                   [&](const Stmt& s) { out.push_back(IncidentOf(s)); });
  });
  if (!st) return base::Fail(base::Wrap("прочитать инциденты", st.error()));
  return out;
}

base::Result<std::map<uptime::MonitorID, uptime::Incident>> MonitoringRepository::OpenIncidents(
    const base::Context& ctx) {
  std::map<uptime::MonitorID, uptime::Incident> out;
  auto st = db_->WithConn(ctx, [&](Conn& c) -> base::Status {
    auto stmt = c.Prepare("SELECT " + std::string(kIncidentColumns) +
                          " FROM monitor_incidents WHERE ended_at = 0");
    if (!stmt) return base::Fail(stmt.error());
    return EachRow(*stmt, "прочитать инцидент", [&](const Stmt& s) {
      auto i = IncidentOf(s);
      out.insert_or_assign(i.monitor_id, std::move(i));
    });
  });
  if (!st) return base::Fail(base::Wrap("прочитать открытые инциденты", st.error()));
  return out;
}

}  // namespace vantrell::platform::storage::sqlite
