// What the monitoring benchmarks share: a clock that runs a fixed number of times faster
// than the machine's, monitor files aimed at one address, history rows written straight into
// a workspace database, and the quantiles and process figures they report.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/crypto.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/base/time_source.h"
#include "internal/domain/uptime/store.h"
#include "internal/platform/storage/sqlite/sqlite.h"

namespace vantrell::bench {

namespace sqlite = platform::storage::sqlite;
namespace uptime = domain::uptime;

// The machine's clock sped up `factor` times from the moment it is made: a schedule's 20 s
// interval passes in one real second. Only the schedule reads it; requests keep real time.
class ScaledTime final : public base::TimeSource {
 public:
  explicit ScaledTime(int64_t factor) : factor_(factor), origin_(base::SystemTime()->Now()) {}

  base::Reading Now() const override {
    return origin_.Add((base::SystemTime()->Now() - origin_) * factor_);
  }
  bool Wait(const base::Alarm& alarm, base::Mono until) override {
    base::Mono real = origin_.mono;
    if (until == base::Mono::max())
      real = until;
    else if (until > origin_.mono)
      real = origin_.mono + (until - origin_.mono) / factor_;
    return base::SystemTime()->Wait(alarm, real);
  }

 private:
  const int64_t factor_;
  const base::Reading origin_;
};

// `n` monitors "mon-0001", "mon-0002", ... with new identifiers, each a GET of `url` every
// `interval` seconds that expects 2xx, without retries.
inline std::vector<uptime::MonitorEntry> BenchMonitors(int n, const std::string& url,
                                                       int64_t interval) {
  std::vector<uptime::MonitorEntry> out;
  for (int i = 1; i <= n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "mon-%04d", i);
    uptime::MonitorEntry e;
    e.monitor.id = base::NewUuid();
    e.monitor.name = name;
    e.monitor.interval_seconds = interval;
    e.monitor.retry_interval_seconds = 20;
    e.monitor.assertions = {{"status", "", "", "200-299"}};
    e.request.id = base::NewUuid();
    e.request.name = name;
    e.request.method = "GET";
    e.request.url = url;
    e.request.settings.timeout_ms = 30000;
    out.push_back(e.Normalize());
  }
  return out;
}

// Writes every monitor as "<name>.monitor.json" in `dir` (the workspace's "monitors" folder),
// as a checkout or an editor would put them there.
inline base::Status WriteMonitorFiles(const std::string& dir,
                                      const std::vector<uptime::MonitorEntry>& monitors) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Fail(base::Errorf("создать {}: {}", dir, ec.message()));
  for (const auto& m : monitors) {
    const std::string path = dir + "/" + m.monitor.name + ".monitor.json";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << base::json::Write(uptime::ToJson(m));
    if (!out) return base::Fail(base::Errorf("записать {}", path));
  }
  return base::Ok();
}

// A database of one connection with bulk-loading settings (nothing waits for the disk), for
// seeding. The schema is the program's own: the file is migrated when new.
inline base::Result<std::unique_ptr<sqlite::Database>> OpenForSeeding(const std::string& path) {
  sqlite::Options o = sqlite::DefaultOptions(path);
  o.max_open = 1;
  o.max_idle = 1;
  o.backfill = false;
  o.index_behind = false;
  VT_ASSIGN_OR_RETURN(auto db, sqlite::Database::Open(base::Context::Background(), o));
  auto st = db->WithConn(base::Context::Background(), [](sqlite::Conn& c) -> base::Status {
    return c.Exec("PRAGMA cache_size = -262144; PRAGMA synchronous = OFF;");
  });
  if (!st) return base::Fail(st.error());
  return db;
}

// One beat row of a healthy local check; every 500th is down.
struct SeedBeat {
  const char* status;
  int code;
  double total, connect, ttfb;
  const char* message;
};
inline SeedBeat SeedBeatAt(int64_t n) {
  const double jitter = static_cast<double>((n * 7919) % 1000) / 1000.0;
  if (n % 500 == 499)
    return {"down", 500, 0.9 + jitter, 0.08, 0.7, "код ответа 500, ожидался 200-299"};
  return {"up", 200, 0.5 + jitter, 0.06 + jitter / 20, 0.4 + jitter / 2, ""};
}

// Rows written per transaction while seeding.
inline constexpr int64_t kSeedBatch = 20000;

// Runs the insert `sql` once per row that `next` binds (false when there is none left), in
// transactions of kSeedBatch rows.
inline base::Status InsertInBatches(sqlite::Database& db, std::string_view sql,
                                    const std::function<bool(sqlite::Stmt&)>& next) {
  bool more = true;
  while (more) {
    auto st = db.WithTransaction(base::Context::Background(), [&](sqlite::Conn& c) -> base::Status {
      VT_ASSIGN_OR_RETURN(auto stmt, c.Prepare(sql));
      for (int64_t rows = 0; rows < kSeedBatch; ++rows) {
        stmt.Reset();
        more = next(stmt);
        if (!more) break;
        VT_RETURN_IF_ERROR(stmt.Exec());
      }
      return base::Ok();
    });
    if (!st) return st;
  }
  return base::Ok();
}

// Beats of every monitor from `from_ms` up to `to_ms` every `step_ms`, time after time as
// checks arrive (monitor k offset by k ms).
inline base::Status SeedBeats(sqlite::Database& db, const std::vector<std::string>& ids,
                              int64_t from_ms, int64_t to_ms, int64_t step_ms) {
  int64_t t = from_ms, n = 0;
  size_t k = 0;
  return InsertInBatches(
      db,
      "INSERT INTO monitor_beats (monitor_id, checked_at, status, status_code, total_ms, "
      "connect_ms, ttfb_ms, message) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      [&](sqlite::Stmt& stmt) {
        if (t >= to_ms) return false;
        const SeedBeat b = SeedBeatAt(n++);
        stmt.Bind(1, ids[k])
            .Bind(2, t + static_cast<int64_t>(k))
            .Bind(3, b.status)
            .Bind(4, b.code)
            .Bind(5, b.total)
            .Bind(6, b.connect)
            .Bind(7, b.ttfb)
            .Bind(8, b.message);
        if (++k == ids.size()) {
          k = 0;
          t += step_ms;
        }
        return true;
      });
}

// Hourly rows of every monitor for the hours from `from_hour` up to `to_hour` (Unix ms,
// multiples of an hour), hour after hour, each with `checks` checks of which one is down.
inline base::Status SeedHours(sqlite::Database& db, const std::vector<std::string>& ids,
                              int64_t from_hour, int64_t to_hour, int64_t checks) {
  int64_t h = from_hour;
  size_t k = 0;
  return InsertInBatches(
      db,
      "INSERT INTO monitor_hours (monitor_id, hour, checks, up, down, total_ms_sum, "
      "total_ms_max) VALUES (?1, ?2, ?3, ?4, 1, ?5, ?6)",
      [&](sqlite::Stmt& stmt) {
        if (h >= to_hour) return false;
        stmt.Bind(1, ids[k])
            .Bind(2, h)
            .Bind(3, checks)
            .Bind(4, checks - 1)
            .Bind(5, static_cast<double>(checks) * 0.8)
            .Bind(6, 2.5);
        if (++k == ids.size()) {
          k = 0;
          h += 3600000;
        }
        return true;
      });
}

// Writes back what the seeding left in the write-ahead log and empties it.
inline base::Status Checkpoint(sqlite::Database& db) {
  return db.WithConn(base::Context::Background(), [](sqlite::Conn& c) -> base::Status {
    return c.Exec("PRAGMA wal_checkpoint(TRUNCATE);");
  });
}

// The q-quantile (0..1) of `v`, sorted here; 0 when empty.
inline double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  return v[i];
}

// Process figures from /proc: CPU seconds so far, resident and peak resident KiB.
struct ProcessFigures {
  double cpu_s = 0;
  int64_t rss_kb = 0;
  int64_t hwm_kb = 0;
};
inline ProcessFigures ReadProcess(int pid) {
  ProcessFigures f;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream stat(base + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
  if (size_t p = text.rfind(')'); p != std::string::npos) {
    std::istringstream rest(text.substr(p + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
      if (i >= 14) ticks += std::stod(field);
    f.cpu_s = ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  std::ifstream status(base + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") status >> f.rss_kb;
    if (key == "VmHWM:") status >> f.hwm_kb;
  }
  return f;
}

inline double SecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace vantrell::bench
