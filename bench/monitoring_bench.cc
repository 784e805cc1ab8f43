// Uptime monitoring: the check engine at full rate and the history store.
//
//   monitoring_bench                   the Google Benchmark set below
//   monitoring_bench --engine PORT [MONITORS] [SECONDS] [SCALE]
//                                      MONITORS (1000) monitors of 127.0.0.1:PORT/size/64 every
//                                      20 s on a clock SCALE (20) times faster than real, so
//                                      each falls due every second; after the ramp, SECONDS (60)
//                                      of checks/s, lateness, requests at once, CPU and RSS
//   monitoring_bench --idle PORT [MONITORS] [SECONDS]
//                                      CPU of the program with MONITORS paused monitors
//
//   BM_SaveBeat/readers:N   beat saves of 1000 monitors while N threads read what the page
//                           reads (a monitor's newest 50 beats and its day's summary)
//   BM_Summary/days:N       one monitor's summary over N days of hourly rows
//   BM_Series/days:N        its chart over N days of beats (the page's bucket widths)
//   BM_Durations/days:N     its response times over N days of beats
//   BM_PruneWhileSaving/hour_days:N/expired_k:B
//                           a prune of B thousand expired beats beside N days of hourly rows
//                           while beats keep saving; "max_save_ms" is the slowest save
//
// The one monitor has 30 days of beats every 20 s (129,600) and a year of hourly rows.
// bench/monitoring_load.sh runs the engine beside wrk on the same upstream.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "bench/bench_home.h"
#include "bench/monitoring_common.h"
#include "internal/app/monitoring.h"
#include "internal/app/runtime.h"
#include "internal/platform/storage/sqlite/monitoring_history.h"

namespace vantrell {
namespace {

using bench::Home;
using Clock = std::chrono::steady_clock;
using std::chrono::hours;
namespace sqlite = platform::storage::sqlite;
namespace uptime = domain::uptime;

const base::Context kBg = base::Context::Background();
constexpr int64_t kDayMs = 24 * 3600000LL;

// ---- the history store ------------------------------------------------------------------------

// A workspace database seeded by `seed`, then opened with the program's settings.
struct SeededDb {
  Home home;
  std::string path = home.Folder("ws") + "/workspace.db";
  std::shared_ptr<sqlite::Database> db;
  std::unique_ptr<sqlite::MonitoringRepository> repo;

  explicit SeededDb(const std::function<base::Status(sqlite::Database&)>& seed) {
    {
      auto raw = bench::OpenForSeeding(path);
      if (!raw || !seed(**raw) || !bench::Checkpoint(**raw)) std::abort();
    }
    auto opened = sqlite::Database::Open(kBg, sqlite::DefaultOptions(path));
    if (!opened) std::abort();
    db = std::move(*opened);
    repo = std::make_unique<sqlite::MonitoringRepository>(db);
  }
};

std::vector<std::string> Ids(int n) {
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) ids.push_back(base::NewUuid());
  return ids;
}

// One monitor with 30 days of beats every 20 s and a year of hourly rows.
struct OneMonitor {
  base::Time now = base::Time::Now();
  std::vector<std::string> ids = Ids(1);
  SeededDb db{[this](sqlite::Database& d) -> base::Status {
    const int64_t end = now.UnixMilli();
    VT_RETURN_IF_ERROR(bench::SeedBeats(d, ids, end - 30 * kDayMs, end, 20000));
    return bench::SeedHours(d, ids, sqlite::HourOf(end - 365 * kDayMs), sqlite::HourOf(end) + 1,
                            180);
  }};
};
OneMonitor& One() {
  static OneMonitor* one = new OneMonitor();  // kept to the end: its folder goes at exit
  static struct Cleanup {
    ~Cleanup() { delete one; }
  } cleanup;
  return *one;
}

void BM_Summary(benchmark::State& state) {
  OneMonitor& m = One();
  const base::Time since = m.now.Add(-hours(24 * state.range(0)));
  for (auto _ : state) {
    auto s = m.db.repo->Summary(kBg, m.ids[0], since);
    if (!s) state.SkipWithError(s.error().Text().c_str());
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Summary)->ArgName("days")->Arg(1)->Arg(30)->Arg(365)->Unit(benchmark::kMicrosecond);

void BM_Series(benchmark::State& state) {
  OneMonitor& m = One();
  const int64_t days = state.range(0);
  // The page's buckets: 15 minutes for a day, an hour for a week, 4 hours for a month.
  const auto width = days >= 30 ? hours(4) : days >= 7 ? hours(1) : std::chrono::minutes(15);
  const base::Time since = m.now.Add(-hours(24 * days));
  size_t points = 0;
  for (auto _ : state) {
    auto s = m.db.repo->Series(kBg, m.ids[0], since, width);
    if (!s)
      state.SkipWithError(s.error().Text().c_str());
    else
      points = s->size();
  }
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_Series)->ArgName("days")->Arg(1)->Arg(7)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_Durations(benchmark::State& state) {
  OneMonitor& m = One();
  const base::Time since = m.now.Add(-hours(24 * state.range(0)));
  size_t n = 0;
  for (auto _ : state) {
    auto d = m.db.repo->Durations(kBg, m.ids[0], since);
    if (!d)
      state.SkipWithError(d.error().Text().c_str());
    else
      n = d->size();
  }
  state.counters["beats"] = static_cast<double>(n);
}
BENCHMARK(BM_Durations)->ArgName("days")->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);

uptime::Beat BeatOf(const std::string& id, base::Time at) {
  uptime::Beat b;
  b.monitor_id = id;
  b.at = at;
  b.status = "up";
  b.status_code = 200;
  b.timing.total = std::chrono::microseconds(700);
  b.timing.connect = std::chrono::microseconds(80);
  b.timing.time_to_first_byte = std::chrono::microseconds(450);
  return b;
}

// 1000 monitors with an hour of beats and a day of hourly rows.
void BM_SaveBeat(benchmark::State& state) {
  const auto ids = Ids(1000);
  const base::Time now = base::Time::Now();
  SeededDb s([&](sqlite::Database& d) -> base::Status {
    const int64_t end = now.UnixMilli();
    VT_RETURN_IF_ERROR(bench::SeedBeats(d, ids, end - 3600000, end, 20000));
    return bench::SeedHours(d, ids, sqlite::HourOf(end - kDayMs), sqlite::HourOf(end) + 1, 180);
  });
  std::atomic<bool> stop{false};
  std::atomic<int64_t> reads{0};
  std::vector<std::jthread> readers;
  for (int64_t r = 0; r < state.range(0); ++r) {
    readers.emplace_back([&, r] {
      std::mt19937 pick(static_cast<uint32_t>(r));
      while (!stop.load()) {
        const std::string& id = ids[pick() % ids.size()];
        if (!s.repo->Recent(kBg, id, 0, 50) || !s.repo->Summary(kBg, id, now.Add(-hours(24))))
          std::abort();
        ++reads;
      }
    });
  }
  int64_t n = 0;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    auto saved =
        s.repo->SaveBeat(kBg, BeatOf(ids[n % ids.size()], now.Add(std::chrono::milliseconds(n))));
    if (!saved) state.SkipWithError(saved.error().Text().c_str());
    ++n;
  }
  const double secs = bench::SecondsSince(t0);
  stop = true;
  readers.clear();
  state.SetItemsProcessed(n);
  state.counters["reads_per_s"] = static_cast<double>(reads.load()) / secs;
}
BENCHMARK(BM_SaveBeat)->ArgName("readers")->Arg(0)->Arg(2)->Arg(4)->UseRealTime()->MinTime(3);

// B thousand beats of 1000 monitors that expired 31 days ago beside N days of hourly rows (31:
// a month-old workspace; 365: a year of history, whose hourly rows are millions); one thread
// saves beats without pause while the prune runs. With B 0 it is the retention run of a
// workspace kept up to date, every ten minutes.
void BM_PruneWhileSaving(benchmark::State& state) {
  const auto ids = Ids(1000);
  const base::Time now = base::Time::Now();
  SeededDb s([&](sqlite::Database& d) -> base::Status {
    const int64_t from = now.UnixMilli() - 31 * kDayMs;
    VT_RETURN_IF_ERROR(bench::SeedBeats(d, ids, from, from + state.range(1) * 20000LL, 20000));
    const int64_t end = now.UnixMilli();
    return bench::SeedHours(d, ids, sqlite::HourOf(end - state.range(0) * kDayMs),
                            sqlite::HourOf(end) + 1, 180);
  });
  for (auto _ : state) {
    std::atomic<bool> pruning{true};
    int64_t saves = 0, failed = 0, slow = 0;
    double worst_ms = 0;
    std::jthread saver([&] {
      while (pruning.load()) {
        const auto t0 = Clock::now();
        auto saved = s.repo->SaveBeat(kBg, BeatOf(ids[saves % ids.size()], base::Time::Now()));
        const double ms = bench::SecondsSince(t0) * 1000;
        worst_ms = std::max(worst_ms, ms);
        if (!saved) ++failed;
        if (ms > 1000) ++slow;
        ++saves;
      }
    });
    const auto t0 = Clock::now();
    auto st = s.repo->Prune(kBg, now.Add(-hours(24 * 30)), now.Add(-hours(24 * 365)));
    const double took = bench::SecondsSince(t0);
    pruning = false;
    saver.join();
    if (!st) state.SkipWithError(st.error().Text().c_str());
    state.counters["prune_s"] = took;
    state.counters["saves"] = static_cast<double>(saves);
    state.counters["saves_per_s"] = static_cast<double>(saves) / took;
    state.counters["max_save_ms"] = worst_ms;
    state.counters["saves_over_1s"] = static_cast<double>(slow);
    state.counters["failed_saves"] = static_cast<double>(failed);
  }
}
BENCHMARK(BM_PruneWhileSaving)
    ->ArgNames({"hour_days", "expired_k"})
    ->Args({365, 2000})
    ->Args({365, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// ---- the check engine -------------------------------------------------------------------------

std::string Url(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/size/64"; }

// The runtime in a temporary home on `clock`, with a trusted workspace holding `monitors`.
struct Program {
  Home home;
  std::shared_ptr<app::Runtime> rt;

  Program(std::shared_ptr<base::TimeSource> clock, std::vector<uptime::MonitorEntry> monitors,
          const std::function<void(app::Monitoring&)>& before_open) {
    app::RuntimeOptions options;
    options.now = std::move(clock);
    options.controllers.monitoring = app::MonitoringFactory();
    auto booted =
        app::Runtime::Bootstrap(false, options, [this](std::string_view n) { return home.Env(n); });
    if (!booted) Die(booted.error());
    rt = *booted;
    auto ws = rt->CreateWorkspace(kBg, home.Folder("work"), "bench");
    if (!ws) Die(ws.error());
    if (auto st = rt->CloseWorkspace(kBg); !st) Die(st.error());
    if (auto st = bench::WriteMonitorFiles(ws->directory + "/monitors", monitors); !st)
      Die(st.error());
    before_open(rt->Monitoring());
    if (auto opened = rt->OpenWorkspace(kBg, ws->directory); !opened) Die(opened.error());
  }
  ~Program() { (void)rt->Close(); }

  [[noreturn]] static void Die(const base::Error& e) {
    std::fprintf(stderr, "monitoring_bench: %s\n", e.Text().c_str());
    std::exit(1);
  }
};

// What the engine's listener saw.
struct Tally {
  std::mutex mu;
  std::map<uptime::MonitorID, base::Time> planned;  // from the update at each check's start
  int64_t in_flight = 0, max_in_flight = 0;
  int64_t checks = 0, not_up = 0;
  std::vector<double> late_ns;  // on the schedule's clock

  void Heard(const app::MonitoringUpdate& u) {
    std::lock_guard lk(mu);
    if (u.beats.empty()) {
      for (const auto& s : u.states) planned[s.id] = s.next_at;
      max_in_flight = std::max(max_in_flight, ++in_flight);
      return;
    }
    --in_flight;
    for (const auto& b : u.beats) {
      ++checks;
      if (b.status != uptime::kUp) ++not_up;
      if (auto p = planned.find(b.monitor_id); p != planned.end()) {
        late_ns.push_back(static_cast<double>((b.at - p->second).count()));
        planned.erase(p);
      }
    }
  }
  // Starts a window: what was heard so far no longer counts.
  void Reset() {
    std::lock_guard lk(mu);
    checks = not_up = 0;
    max_in_flight = in_flight;
    late_ns.clear();
  }
};

int Engine(int port, int n, int seconds, int64_t scale) {
  auto clock = std::make_shared<bench::ScaledTime>(scale);
  Tally tally;
  Program p(clock, bench::BenchMonitors(n, Url(port), 20), [&](app::Monitoring& m) {
    m.Subscribe([&tally](const app::MonitoringUpdate& u) { tally.Heard(u); });
  });
  // New monitors start 2 s after opening, half a second apart, then every 20 s.
  const double ramp = (2.0 + 0.5 * (n - 1) + 20.0) / static_cast<double>(scale) + 1.0;
  std::this_thread::sleep_for(std::chrono::duration<double>(ramp));
  tally.Reset();
  const bench::ProcessFigures before = bench::ReadProcess(::getpid());
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double window = bench::SecondsSince(t0);
  const bench::ProcessFigures after = bench::ReadProcess(::getpid());
  std::lock_guard lk(tally.mu);
  const double k = static_cast<double>(scale) * 1e6;  // schedule ns to real ms
  std::printf(
      "engine: %d monitors every 20 s on a %lldx clock, %.1f s after a %.0f s ramp\n"
      "  checks=%lld checks_per_s=%.0f not_up=%lld requests_at_once_max=%lld\n"
      "  lateness real ms: p50=%.2f p99=%.2f max=%.2f (on the schedule's clock: p99=%.0f ms)\n"
      "  cpu_cores=%.2f rss_mib=%.1f peak_rss_mib=%.1f\n",
      n, static_cast<long long>(scale), window, ramp, static_cast<long long>(tally.checks),
      static_cast<double>(tally.checks) / window, static_cast<long long>(tally.not_up),
      static_cast<long long>(tally.max_in_flight), bench::Quantile(tally.late_ns, 0.5) / k,
      bench::Quantile(tally.late_ns, 0.99) / k, bench::Quantile(tally.late_ns, 1.0) / k,
      bench::Quantile(tally.late_ns, 0.99) / 1e6, (after.cpu_s - before.cpu_s) / window,
      static_cast<double>(after.rss_kb) / 1024, static_cast<double>(after.hwm_kb) / 1024);
  std::fflush(stdout);
  return 0;
}

int Idle(int port, int n, int seconds) {
  auto monitors = bench::BenchMonitors(n, Url(port), 20);
  for (auto& m : monitors) m.monitor.paused = true;
  Program p(base::SystemTime(), monitors, [](app::Monitoring&) {});
  std::this_thread::sleep_for(std::chrono::seconds(5));  // the opening's own work settles
  const bench::ProcessFigures before = bench::ReadProcess(::getpid());
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double window = bench::SecondsSince(t0);
  const bench::ProcessFigures after = bench::ReadProcess(::getpid());
  std::printf("idle: %d paused monitors, %.1f s: cpu_percent_of_core=%.3f rss_mib=%.1f\n", n,
              window, 100 * (after.cpu_s - before.cpu_s) / window,
              static_cast<double>(after.rss_kb) / 1024);
  std::fflush(stdout);
  return 0;
}

int Arg(int argc, char** argv, int i, int fallback) {
  return argc > i ? std::atoi(argv[i]) : fallback;
}

}  // namespace
}  // namespace vantrell

int main(int argc, char** argv) {
  using namespace vantrell;
  if (argc >= 3 && std::strcmp(argv[1], "--engine") == 0)
    return Engine(std::atoi(argv[2]), Arg(argc, argv, 3, 1000), Arg(argc, argv, 4, 60),
                  Arg(argc, argv, 5, 20));
  if (argc >= 3 && std::strcmp(argv[1], "--idle") == 0)
    return Idle(std::atoi(argv[2]), Arg(argc, argv, 3, 1000), Arg(argc, argv, 4, 30));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
