// The monitoring scale run through a running harness (bench/monitoring_scale.sh starts it):
//
//   monitoring_scale --run BRIDGE HARNESS_PID PARENT URL SECONDS [MONITORS]
//                                [BEAT_HOURS] [EXPIRED_HOURS]
//
// 1. Creates the workspace "Scale" in PARENT through the bridge, closes it, writes MONITORS
//    (1000) monitor files checking URL every 20 s and seeds its database: a year of hourly
//    rows, BEAT_HOURS (48) of beats every 20 s, and EXPIRED_HOURS (24) of beats that expired
//    31 days ago.
// 2. Opens it: the opening's retention run prunes the expired beats while the first checks
//    start. For SECONDS the schedule runs; the events give every check's lateness (its start
//    against its planned time), the requests at once, and the time from a request's end to its
//    end event (the beat's save and the event's way out), which shows a save held up by the
//    prune; a beat without an identifier is a save that failed.
// 3. After the ramp, the page's calls: Overview [40], Tree, Stats [id, "month"] and a Beats
//    page, each timed at the bridge.
// 4. "Check all": every monitor file rewritten paused, then CheckNow [[]] in rounds for 60 s.
// The harness's CPU and RSS are read from /proc for the steady part of 2 and for 4.
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "bench/monitoring_common.h"
#include "internal/api/registry.h"
#include "internal/harness/transport.h"
#include "internal/platform/storage/sqlite/monitoring_history.h"

namespace vantrell {
namespace {

namespace json = base::json;
namespace uptime = domain::uptime;
using Clock = std::chrono::steady_clock;
constexpr int64_t kHourMs = 3600000;
constexpr int64_t kDayMs = 24 * kHourMs;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "monitoring_scale: %s\n", what.c_str());
  std::fflush(stdout);
  std::_Exit(1);
}

double Number(const json::Value* v) {
  return v != nullptr && v->is_number() ? v->to_number<double>() : 0;
}
std::string Text(const json::Value* v) {
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Calls through one bridge connection, each timed; the events that arrive meanwhile are
// dropped (a second connection listens to them). The connection is not read between calls,
// so after a long pause (the seeding, the ramp) the program has given it up as idle: a call
// then goes through a new one, made before the clock starts.
class Bridge {
 public:
  explicit Bridge(const harness::BridgeUrl& url) : url_(url) { Connect(); }
  json::Value Call(std::string_view method, json::Array args, double* ms = nullptr) {
    const api::MethodSpec* known = api::FindMethod(method);
    if (known == nullptr) Die("no method " + std::string(method));
    if (Clock::now() - last_ > std::chrono::seconds(30)) Connect();
    const auto t0 = Clock::now();
    auto r = client_->Call(known->id, args);
    if (ms != nullptr) *ms = bench::SecondsSince(t0) * 1000;
    while (true) {
      auto e = client_->NextEvent(std::chrono::milliseconds(0));
      if (!e || !*e) break;
    }
    last_ = Clock::now();
    if (!r) Die(std::string(method) + ": " + r.error().Text());
    return std::move(*r);
  }

 private:
  void Connect() {
    client_.reset();
    auto c = harness::Client::Connect(url_);
    if (!c) Die(c.error().Text());
    client_ = std::move(*c);
    last_ = Clock::now();
  }

  harness::BridgeUrl url_;
  std::unique_ptr<harness::Client> client_;
  Clock::time_point last_;
};

// One check's end as its event told it.
struct Ended {
  double arrived_s = 0;  // since the workspace opened
  base::Time at;         // the request's start
  double total_ms = 0;
  double record_ms = 0;  // from the request's end to the event
  double late_ms = NAN;  // start against the planned time; NaN for manual checks
  bool manual = false;
  bool saved = false;
};

// Listens to "monitoring:update" on a connection of its own until the process ends.
class Listener {
 public:
  Listener(const harness::BridgeUrl& url, Clock::time_point origin) : origin_(origin) {
    auto c = harness::Client::Connect(url);
    if (!c) Die(c.error().Text());
    client_ = std::move(*c);
    std::thread([this] { Run(); }).detach();
  }
  void SetOrigin(Clock::time_point t) {
    std::lock_guard lk(mu_);
    origin_ = t;
  }
  // The ends heard so far, from `from_s` on.
  std::vector<Ended> Since(double from_s) {
    std::lock_guard lk(mu_);
    std::vector<Ended> out;
    for (const auto& e : ended_)
      if (e.arrived_s >= from_s) out.push_back(e);
    return out;
  }

 private:
  void Run() {
    for (;;) {
      auto e = client_->NextEvent(std::chrono::hours(24));
      if (!e) Die("events: " + e.error().Text());
      if (*e && (*e)->name == "monitoring:update" && (*e)->data.is_object()) Heard((*e)->data);
    }
  }
  void Heard(const json::Value& data) {
    const base::Time now = base::Time::Now();
    const json::Object& o = data.get_object();
    const json::Value* beats = o.if_contains("beats");
    const json::Value* states = o.if_contains("states");
    if (beats == nullptr || !beats->is_array() || states == nullptr || !states->is_array()) return;
    std::lock_guard lk(mu_);
    const double arrived = std::chrono::duration<double>(Clock::now() - origin_).count();
    if (beats->get_array().empty()) {
      for (const auto& s : states->get_array()) {
        if (!s.is_object()) continue;
        auto next = base::ParseRfc3339(Text(s.get_object().if_contains("nextAt")));
        if (next) planned_[Text(s.get_object().if_contains("id"))] = *next;
      }
      return;
    }
    for (const auto& b : beats->get_array()) {
      if (!b.is_object()) continue;
      const json::Object& beat = b.get_object();
      auto at = base::ParseRfc3339(Text(beat.if_contains("at")));
      if (!at) continue;
      Ended e;
      e.arrived_s = arrived;
      e.at = *at;
      e.total_ms = Number(beat.if_contains("totalMs"));
      e.record_ms = static_cast<double>((now - *at).count()) / 1e6 - e.total_ms;
      const json::Value* manual = beat.if_contains("manual");
      e.manual = manual != nullptr && manual->is_bool() && manual->get_bool();
      e.saved = Number(beat.if_contains("id")) > 0;
      if (!e.manual) {
        // Each planned time serves one check: a start event lost on the way gives no figure.
        if (auto p = planned_.find(Text(beat.if_contains("monitorId"))); p != planned_.end()) {
          e.late_ms = static_cast<double>((*at - p->second).count()) / 1e6;
          planned_.erase(p);
        }
      }
      ended_.push_back(e);
    }
  }

  std::unique_ptr<harness::Client> client_;
  std::mutex mu_;
  Clock::time_point origin_;
  std::map<std::string, base::Time> planned_;
  std::vector<Ended> ended_;
};

// The most requests whose spans [at, at + total] overlap.
int64_t MostAtOnce(const std::vector<Ended>& ended) {
  std::vector<std::pair<int64_t, int>> edges;
  for (const auto& e : ended) {
    const int64_t start = e.at.Unix() * 1000000000LL + e.at.Nanosecond();
    edges.emplace_back(start, 1);
    edges.emplace_back(start + static_cast<int64_t>(e.total_ms * 1e6), -1);
  }
  std::sort(edges.begin(), edges.end());  // an end sorts before a start at the same instant
  int64_t now = 0, most = 0;
  for (const auto& [t, d] : edges) most = std::max(most, now += d);
  return most;
}

// "p50=… p99=… max=…" of `v`.
std::string Spread(const std::vector<double>& v) {
  return fmt::format("p50={:.1f} p99={:.1f} max={:.1f}", bench::Quantile(v, 0.5),
                     bench::Quantile(v, 0.99), bench::Quantile(v, 1.0));
}

int64_t FileBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// Whether the database still holds a beat checked before `ms` (a reader of its own, which
// never waits for the harness's writers).
bool HasBeatsBefore(const std::string& path, int64_t ms) {
  sqlite3* db = nullptr;
  bool found = false;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM monitor_beats WHERE checked_at < ?1 LIMIT 1", -1, &s,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_int64(s, 1, ms);
      found = sqlite3_step(s) == SQLITE_ROW;
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return found;
}

struct Args {
  std::string bridge, parent, url;
  int pid = 0, seconds = 900, monitors = 1000, beat_hours = 48, expired_hours = 24;
};

void Seed(const Args& a, const std::string& dir, const std::vector<uptime::MonitorEntry>& ms) {
  if (auto st = bench::WriteMonitorFiles(dir + "/monitors", ms); !st) Die(st.error().Text());
  std::vector<std::string> ids;
  for (const auto& m : ms) ids.push_back(m.monitor.id);
  const std::string path = dir + "/.vantrell/workspace.db";
  const auto t0 = Clock::now();
  auto db = bench::OpenForSeeding(path);
  if (!db) Die(db.error().Text());
  const int64_t now = base::Time::Now().UnixMilli();
  const int64_t expired = now - 31 * kDayMs;
  auto st = bench::SeedHours(**db, ids, platform::storage::sqlite::HourOf(now - 365 * kDayMs),
                             platform::storage::sqlite::HourOf(now) + kHourMs, 180);
  if (st) st = bench::SeedBeats(**db, ids, expired, expired + a.expired_hours * kHourMs, 20000);
  if (st) st = bench::SeedBeats(**db, ids, now - a.beat_hours * kHourMs, now, 20000);
  if (st) st = bench::Checkpoint(**db);
  if (!st) Die(st.error().Text());
  db->reset();
  std::printf(
      "seed: %d monitors, %lld hourly rows, %lld beats (%lld expired), %.0f s, db_mib=%.0f\n",
      a.monitors, static_cast<long long>(365LL * 24 * a.monitors),
      static_cast<long long>((a.beat_hours + a.expired_hours) * 180LL * a.monitors),
      static_cast<long long>(a.expired_hours * 180LL * a.monitors), bench::SecondsSince(t0),
      static_cast<double>(FileBytes(path)) / 1048576);
  std::fflush(stdout);
}

void PrintHarness(const char* what, const bench::ProcessFigures& before,
                  const bench::ProcessFigures& after, double secs) {
  std::printf("  harness %s: cpu_cores=%.2f rss_mib=%.1f peak_rss_mib=%.1f\n", what,
              (after.cpu_s - before.cpu_s) / secs, static_cast<double>(after.rss_kb) / 1024,
              static_cast<double>(after.hwm_kb) / 1024);
}

// Times `n` calls of `method` with the arguments `args(i)`; prints their spread.
void TimeCalls(Bridge& bridge, std::string_view method, int n,
               const std::function<json::Array(int)>& args, size_t* bytes = nullptr) {
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    double t = 0;
    json::Value r = bridge.Call(method, args(i), &t);
    if (bytes != nullptr) *bytes = json::Write(r, json::Indent::kNone).size();
    ms.push_back(t);
  }
  std::printf("  %-28s n=%d ms %s\n", std::string(method).c_str(), n, Spread(ms).c_str());
}

int Run(const Args& a) {
  auto url = harness::ParseBridgeUrl(a.bridge);
  if (!url) Die(url.error().Text());
  Bridge bridge(*url);
  json::Value ws = bridge.Call("WorkspaceService.Create", {json::Value(a.parent), "Scale"});
  const std::string dir = Text(ws.as_object().if_contains("directory"));
  bridge.Call("WorkspaceService.Close", {});
  const auto monitors = bench::BenchMonitors(a.monitors, a.url, 20);
  Seed(a, dir, monitors);
  const std::string db_path = dir + "/.vantrell/workspace.db";

  Listener listener(*url, Clock::now());
  const int64_t cutoff = base::Time::Now().UnixMilli() - 30 * kDayMs;
  const auto opened = Clock::now();
  listener.SetOrigin(opened);
  double open_ms = 0;
  bridge.Call("WorkspaceService.Open", {json::Value(dir)}, &open_ms);
  std::printf("WorkspaceService.Open: %.0f ms\n", open_ms);
  std::fflush(stdout);
  auto since_open = [&] { return bench::SecondsSince(opened); };

  // The opening's retention run against the first checks.
  bool pruned = false;
  while (!(pruned = !HasBeatsBefore(db_path, cutoff)) && since_open() < a.seconds)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (!pruned) std::printf("the expired beats were still there after %d s\n", a.seconds);
  const double pruned_s = since_open();
  // The hourly rows and incidents follow the beats; a little slack covers them.
  const double prune_end_s = pruned_s + 10;

  // The ramp: new monitors start 2 s after opening, half a second apart, then every 20 s.
  const double ramp_s = 2 + 0.5 * (a.monitors - 1) + 20 + 5;
  while (since_open() < ramp_s) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double steady_s = since_open();
  const bench::ProcessFigures steady_before = bench::ReadProcess(a.pid);

  std::printf("page calls while the schedule runs:\n");
  std::vector<std::string> ids;
  for (const auto& m : monitors) ids.push_back(m.monitor.id);
  size_t overview_bytes = 0;
  TimeCalls(
      bridge, "MonitoringService.Overview", 10, [](int) { return json::Array{40}; },
      &overview_bytes);
  std::printf("  (Overview [40] is %.1f MiB of JSON)\n",
              static_cast<double>(overview_bytes) / 1048576);
  TimeCalls(bridge, "MonitoringService.Tree", 10, [](int) { return json::Array{}; });
  TimeCalls(bridge, "MonitoringService.Stats", 20, [&](int i) {
    return json::Array{json::Value(ids[static_cast<size_t>(i * 37) % ids.size()]), "month"};
  });
  TimeCalls(bridge, "MonitoringService.Beats", 20, [&](int i) {
    return json::Array{json::Value(ids[static_cast<size_t>(i * 53) % ids.size()]), 0, 50};
  });
  std::fflush(stdout);

  while (since_open() < a.seconds) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double end_s = since_open();
  const bench::ProcessFigures steady_after = bench::ReadProcess(a.pid);

  const auto all = listener.Since(0);
  std::vector<Ended> steady, during_prune;
  std::vector<double> late, record_prune, record_rest;
  int64_t unsaved = 0;
  for (const auto& e : all) {
    if (!e.saved) ++unsaved;
    if (e.arrived_s <= prune_end_s) {
      during_prune.push_back(e);
      record_prune.push_back(e.record_ms);
    } else {
      record_rest.push_back(e.record_ms);
    }
    if (e.arrived_s >= steady_s && e.arrived_s <= end_s) {
      steady.push_back(e);
      if (!std::isnan(e.late_ms)) late.push_back(e.late_ms);
    }
  }
  std::printf(
      "scheduled: %d monitors every 20 s, %.0f s from opening (ramp %.0f s)\n"
      "  opening's prune of the expired beats: %.1f s, %zu checks meanwhile, request end to "
      "event ms %s\n"
      "  after it: request end to event ms %s\n"
      "  steady %.0f s: checks=%zu checks_per_s=%.1f requests_at_once_max=%lld\n"
      "  lateness ms %s\n"
      "  beats without an identifier (failed saves), whole run: %lld of %zu\n",
      a.monitors, end_s, ramp_s, pruned_s, during_prune.size(), Spread(record_prune).c_str(),
      Spread(record_rest).c_str(), end_s - steady_s, steady.size(),
      static_cast<double>(steady.size()) / (end_s - steady_s),
      static_cast<long long>(MostAtOnce(steady)), Spread(late).c_str(),
      static_cast<long long>(unsaved), all.size());
  PrintHarness("steady", steady_before, steady_after, end_s - steady_s);
  std::fflush(stdout);

  // Check all: the schedule paused (the files rewritten, as a checkout would), then manual
  // rounds of every monitor.
  auto paused = monitors;
  for (auto& m : paused) m.monitor.paused = true;
  if (auto st = bench::WriteMonitorFiles(dir + "/monitors", paused); !st) Die(st.error().Text());
  for (const auto t = Clock::now();;) {
    json::Value tree = bridge.Call("MonitoringService.Tree", {});
    size_t n = 0;
    for (const auto& node : tree.as_array()) {
      const json::Value* p = node.as_object().if_contains("paused");
      n += p != nullptr && p->is_bool() && p->get_bool() ? 1 : 0;
    }
    if (n == monitors.size()) break;
    if (bench::SecondsSince(t) > 60) Die("the monitors were not paused within 60 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the last scheduled checks end
  const bench::ProcessFigures all_before = bench::ReadProcess(a.pid);
  const double from_s = since_open();
  std::vector<double> rounds;
  size_t checked = 0;
  const auto t0 = Clock::now();
  while (bench::SecondsSince(t0) < 60) {
    double ms = 0;
    json::Array all_ids;
    all_ids.emplace_back(json::Array());
    json::Value beats = bridge.Call("MonitoringService.CheckNow", std::move(all_ids), &ms);
    checked += beats.is_array() ? beats.get_array().size() : 0;
    rounds.push_back(ms / 1000);
  }
  const double secs = bench::SecondsSince(t0);
  const bench::ProcessFigures all_after = bench::ReadProcess(a.pid);
  const auto manual = listener.Since(from_s);
  int64_t manual_unsaved = 0;
  for (const auto& e : manual) manual_unsaved += e.saved ? 0 : 1;
  std::printf(
      "check all: %zu rounds in %.1f s, round s p50=%.2f max=%.2f, checks=%zu, "
      "requests_at_once_max=%lld, failed saves %lld\n"
      "check_all_checks_per_s=%.1f\n",
      rounds.size(), secs, bench::Quantile(rounds, 0.5), bench::Quantile(rounds, 1.0), checked,
      static_cast<long long>(MostAtOnce(manual)), static_cast<long long>(manual_unsaved),
      static_cast<double>(checked) / secs);
  PrintHarness("check all", all_before, all_after, secs);
  std::printf("db_mib_at_end=%.0f\n", static_cast<double>(FileBytes(db_path)) / 1048576);
  std::fflush(stdout);
  std::_Exit(0);  // the listener's connection ends with the process
}

}  // namespace
}  // namespace vantrell

int main(int argc, char** argv) {
  using namespace vantrell;
  if (argc < 7 || std::strcmp(argv[1], "--run") != 0) {
    std::fprintf(stderr,
                 "usage: monitoring_scale --run BRIDGE HARNESS_PID PARENT URL SECONDS "
                 "[MONITORS] [BEAT_HOURS] [EXPIRED_HOURS]\n");
    return 2;
  }
  Args a;
  a.bridge = argv[2];
  a.pid = std::atoi(argv[3]);
  a.parent = argv[4];
  a.url = argv[5];
  a.seconds = std::atoi(argv[6]);
  if (argc > 7) a.monitors = std::atoi(argv[7]);
  if (argc > 8) a.beat_hours = std::atoi(argv[8]);
  if (argc > 9) a.expired_hours = std::atoi(argv[9]);
  return Run(a);
}
