// Recording under load: the proxy, the traffic monitor and the workspace's SQLite store in one
// process, with a fast loopback upstream. First the store's own rate (SaveBatch of 64 into a
// fresh store, 1 KiB bodies), then paced keep-alive clients asking for 1× and 3× that rate;
// each run reports what was served, recorded and dropped per second. A connection whose
// exchange finds the monitor's queue full waits for room, so at 3× nothing should be dropped
// and the served rate fall to about the recorded one.
//
// VT_BENCH_SECONDS (5) sets each run's length, VT_BENCH_CONNECTIONS (16) the clients.
//
// VT_BENCH_GROW=N (1000000 for the figure of a grown workspace) adds BM_GrowThroughProxy:
// the store grown through the proxy at full speed to N exchanges, each path naming one of 500
// endpoints and two words of a small vocabulary. It reports the recorded rate over the first
// 20,000 (into the empty store) and over 20,000 more once it holds N, each window started
// with every saved exchange indexed, as an empty store starts; the rate over the last 20,000
// of the growth itself, where the search documents of a full-speed stretch are behind; the
// endpoint tree's time at N; and searches for a word while the recording goes on (p50/p95).
// VT_BENCH_KEEP=<folder> keeps the grown store there.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/fast_upstream.h"
#include "internal/app/traffic_store.h"
#include "internal/base/context.h"
#include "internal/base/crypto.h"
#include "internal/base/time.h"
#include "internal/proxy/guard.h"
#include "internal/proxy/server.h"

namespace {

namespace traffic = vantrell::domain::traffic;
using vantrell::base::Context;
using vantrell::bench::FastUpstream;
using vantrell::bench::ReadResponse;
using Clock = std::chrono::steady_clock;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// A fresh workspace store in a temporary folder, its tasks running.
struct Store {
  explicit Store(std::string keep = "") {
    char tmpl[] = "/tmp/vt-recording-bench-XXXXXX";
    dir = keep.empty() ? std::string(::mkdtemp(tmpl)) : keep;
    kept = !keep.empty();
    std::system(("mkdir -p '" + dir + "'").c_str());
    auto s = vantrell::app::TrafficStore::Open(Context::Background(), dir + "/workspace.db",
                                                dir + "/bodies", {});
    if (!s) {
      std::fprintf(stderr, "open: %s\n", s.error().Text().c_str());
      std::exit(1);
    }
    store = std::move(*s);
    store->Start(Context::Background());
  }
  ~Store() {
    (void)store->Close();
    if (!kept) std::system(("rm -rf '" + dir + "'").c_str());
  }
  int64_t Rows() { return store->Exchanges()->Count(Context::Background(), "").value_or(0); }
  std::string dir;
  bool kept = false;
  std::shared_ptr<vantrell::app::TrafficStore> store;
};

// The proxy over the store's monitor, wired as the application wires it: an exchange that
// finds no room waits (offer) before it is handed on (sink). Null when it does not start.
std::unique_ptr<vantrell::proxy::Server> RecordingProxy(Store& s, vantrell::proxy::Options o,
                                                        benchmark::State& state) {
  vantrell::app::TrafficMonitor* monitor = &s.store->Monitor();
  o.sink = [monitor](traffic::Exchange&& e) { monitor->Accept(std::move(e)); };
  o.offer = [monitor](traffic::Exchange& e) { return monitor->Offer(e); };
  auto proxy = vantrell::proxy::New(std::move(o));
  if (auto st = proxy->Start(); !st) {
    state.SkipWithError(st.error().Text().c_str());
    return nullptr;
  }
  return proxy;
}

traffic::Exchange OneKiB(int64_t i) {
  traffic::Exchange e;
  e.id = vantrell::base::NewUuid();
  e.origin = std::string(traffic::kOriginProxy);
  e.scheme = "http";
  e.state = std::string(traffic::kStateCompleted);
  e.started_at = vantrell::base::Time::Now();
  e.request.method = "GET";
  e.request.url = traffic::Url{"http", "127.0.0.1:8080", "/size/1024", "n=" + std::to_string(i)};
  e.request.proto = "HTTP/1.1";
  e.request.headers["Host"] = {"127.0.0.1:8080"};
  e.response.emplace();
  e.response->status_code = 200;
  e.response->proto = "HTTP/1.1";
  e.response->headers["Content-Type"] = {"application/octet-stream"};
  e.response->body.inline_bytes = std::string(1024, 'x');
  e.response->body.size = 1024;
  return e;
}

// The store's own rate: SaveBatch of 64 into a fresh store.
double StoreRate() {
  Store s;
  const int64_t n = 20000;
  const auto t0 = Clock::now();
  for (int64_t i = 0; i < n; i += 64) {
    std::vector<traffic::Exchange> batch;
    for (int64_t k = 0; k < 64; ++k) batch.push_back(OneKiB(i + k));
    if (!s.store->Exchanges()->SaveBatch(Context::Background(), batch)) std::exit(1);
  }
  return static_cast<double>(n) / std::chrono::duration<double>(Clock::now() - t0).count();
}

double& TheStoreRate() {
  static double rate = StoreRate();
  return rate;
}

// Paced keep-alive GETs through the proxy into a fresh store at `factor` times the store's
// own rate.
void BM_RecordingAtStoreRate(benchmark::State& state) {
  const double factor = static_cast<double>(state.range(0));
  const double store_rate = TheStoreRate();
  const int conns = EnvInt("VT_BENCH_CONNECTIONS", 16);
  const int secs = EnvInt("VT_BENCH_SECONDS", 5);
  for (auto _ : state) {
    FastUpstream upstream;
    Store s;
    vantrell::proxy::Options o;
    o.address = "127.0.0.1";
    o.port = 0;
    auto proxy = RecordingProxy(s, std::move(o), state);
    if (!proxy) return;
    const vantrell::app::TrafficMonitor* monitor = &s.store->Monitor();
    const int port = proxy->BoundPort();
    const std::string req = "GET http://127.0.0.1:" + std::to_string(upstream.port()) +
                            "/size/1024 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const auto gap = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(conns / (store_rate * factor)));
    std::atomic<int64_t> served{0};
    const auto start = Clock::now(), until = start + std::chrono::seconds(secs);
    std::vector<std::thread> clients;
    for (int c = 0; c < conns; ++c) {
      clients.emplace_back([&, c] {
        boost::asio::io_context io;
        vantrell::bench::tcp::socket sock(io);
        sock.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)});
        sock.set_option(vantrell::bench::tcp::no_delay(true));
        std::string pending;
        // Each client keeps its own schedule; one that fell behind does not burst to catch up.
        auto next = start + gap * c / conns;
        while (Clock::now() < until) {
          std::this_thread::sleep_until(next);
          boost::asio::write(sock, boost::asio::buffer(req));
          if (ReadResponse(sock, pending) < 0) return;
          served.fetch_add(1, std::memory_order_relaxed);
          next = std::max(next + gap, Clock::now() - gap);
        }
      });
    }
    for (auto& t : clients) t.join();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    (void)proxy->Stop(Context::Background());
    // What was served is recorded once the queue has drained (or dropped), or nothing more
    // came for a second.
    int64_t rows = s.Rows();
    for (int still = 0; still < 10 && rows + monitor->Dropped() < served.load();) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const int64_t now = s.Rows();
      still = now == rows ? still + 1 : 0;
      rows = now;
    }
    const double drained = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["store_rate_per_s"] = store_rate;
    state.counters["asked_per_s"] = store_rate * factor;
    state.counters["served_per_s"] = static_cast<double>(served.load()) / took;
    state.counters["recorded_per_s"] = static_cast<double>(rows) / drained;
    state.counters["dropped_per_s"] = static_cast<double>(monitor->Dropped()) / took;
    state.counters["dropped"] = static_cast<double>(monitor->Dropped());
  }
}
BENCHMARK(BM_RecordingAtStoreRate)
    ->ArgName("times_store_rate")
    ->Arg(1)
    ->Arg(3)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

const char* const kWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot",
                              "golf", "hotel", "india", "juliett", "kilo", "lima",
                              "mike", "november", "oscar", "papa", "quebec", "romeo",
                              "sierra", "tango", "uniform", "victor", "whiskey", "xray"};

// How many saved exchanges still wait for their search documents, read from the file.
int64_t IndexBacklog(const std::string& dir) {
  sqlite3* db = nullptr;
  int64_t backlog = -1;
  if (sqlite3_open_v2((dir + "/workspace.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT (SELECT coalesce(max(sequence), 0) FROM exchanges) - "
                           "(SELECT indexed FROM exchange_index_state WHERE id = 1)",
                           -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW) {
      backlog = std::max<int64_t>(0, sqlite3_column_int64(q, 0));
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return backlog;
}

// The length of the store's write-ahead log: emptied once the writers have been quiet.
int64_t LogBytes(const std::string& dir) {
  struct stat st {};
  return ::stat((dir + "/workspace.db-wal").c_str(), &st) == 0 ? st.st_size : 0;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_GrowThroughProxy(benchmark::State& state) {
  const int64_t target = std::atoll(std::getenv("VT_BENCH_GROW"));
  const int conns = EnvInt("VT_BENCH_CONNECTIONS", 16);
  const char* keep = std::getenv("VT_BENCH_KEEP");
  for (auto _ : state) {
    FastUpstream upstream;
    Store s(keep != nullptr ? keep : "");
    vantrell::proxy::Options o;
    o.address = "127.0.0.1";
    // The services' names resolve through a fixed map, never the system's resolver.
    std::map<std::string, vantrell::proxy::Addresses> hosts;
    for (int k = 0; k < 5; ++k) {
      hosts[fmt::format("svc{}.example.test", k)] = {boost::asio::ip::make_address("127.0.0.1")};
    }
    o.resolver = std::make_shared<vantrell::proxy::HostMapResolver>(std::move(hosts));
    auto proxy = RecordingProxy(s, std::move(o), state);
    if (!proxy) return;
    const vantrell::app::TrafficMonitor* monitor = &s.store->Monitor();
    const int port = proxy->BoundPort();
    std::atomic<bool> stop{false}, paused{false};
    std::atomic<int64_t> sent{s.Rows()};
    std::vector<std::thread> clients;
    for (int c = 0; c < conns; ++c) {
      clients.emplace_back([&] {
        boost::asio::io_context io;
        vantrell::bench::tcp::socket sock(io);
        sock.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)});
        sock.set_option(vantrell::bench::tcp::no_delay(true));
        std::string pending;
        while (!stop.load(std::memory_order_relaxed)) {
          if (paused.load(std::memory_order_relaxed)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
          }
          const int64_t n = sent.fetch_add(1, std::memory_order_relaxed);
          const std::string req =
              fmt::format("GET http://svc{}.example.test:{}/api/v1/{}/{}/size/1024 HTTP/1.1\r\n"
                          "Host: 127.0.0.1\r\n\r\n",
                          n % 5, upstream.port(), kWords[n % 24], kWords[(n / 24) % 24]);
          boost::asio::write(sock, boost::asio::buffer(req));
          if (ReadResponse(sock, pending) < 0) return;
        }
      });
    }
    // The recorded rate over a window of 20,000 rows.
    auto window = [&](int64_t from) {
      const auto t0 = Clock::now();
      int64_t rows = s.Rows();
      while (rows < from + 20000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        rows = s.Rows();
      }
      return static_cast<double>(rows - from) /
             std::chrono::duration<double>(Clock::now() - t0).count();
    };
    const int64_t first_from = s.Rows();
    const double first = window(first_from);
    while (s.Rows() < target - 20000) std::this_thread::sleep_for(std::chrono::seconds(1));
    const double growing = window(s.Rows());
    // Searches while the recording goes on.
    std::vector<double> search_ms;
    for (int i = 0; i < 60; ++i) {
      traffic::Filter f;
      f.origin = "proxy";
      f.limit = 300;
      f.search = kWords[(i * 7) % 24];
      const auto t0 = Clock::now();
      auto r = s.store->Exchanges()->List(Context::Background(), f);
      if (!r) state.SkipWithError(r.error().Text().c_str());
      search_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The grown store, started as the empty one was: the clients wait until every exchange
    // saved so far has its documents, the queue is empty and the log was emptied, then
    // record 20,000 more.
    paused = true;
    const auto p0 = Clock::now();
    int64_t backlog = IndexBacklog(s.dir);
    while (backlog != 0 || !s.store->Monitor().PendingIds().empty() || LogBytes(s.dir) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      backlog = IndexBacklog(s.dir);
    }
    const double caught_up_s = std::chrono::duration<double>(Clock::now() - p0).count();
    paused = false;
    const double last = window(s.Rows());
    stop = true;
    for (auto& t : clients) t.join();
    (void)proxy->Stop(Context::Background());
    traffic::Filter all;
    all.origin = "proxy";
    const auto e0 = Clock::now();
    auto tree = s.store->Exchanges()->Endpoints(Context::Background(), all);
    const double tree_ms = std::chrono::duration<double, std::milli>(Clock::now() - e0).count();
    // The same tree grouped from the rows (a filter of every method leaves the same rows but
    // is not answered by the summary kept with them).
    traffic::Filter grouped = all;
    grouped.methods = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "CONNECT", "TRACE"};
    const auto g0 = Clock::now();
    auto rows_tree = s.store->Exchanges()->Endpoints(Context::Background(), grouped);
    const double grouped_ms = std::chrono::duration<double, std::milli>(Clock::now() - g0).count();
    state.counters["endpoints_grouped_ms"] = grouped_ms;
    state.counters["endpoints_same"] = tree && rows_tree && *tree == *rows_tree ? 1 : 0;
    state.counters["rows"] = static_cast<double>(s.Rows());
    state.counters["recorded_first_per_s"] = first;
    state.counters["recorded_last_per_s"] = last;
    state.counters["last_of_first"] = first > 0 ? last / first : 0;
    state.counters["recorded_growing_per_s"] = growing;
    state.counters["growing_of_first"] = first > 0 ? growing / first : 0;
    state.counters["index_caught_up_s"] = caught_up_s;
    state.counters["endpoints_ms"] = tree_ms;
    state.counters["endpoint_groups"] = tree ? static_cast<double>(tree->size()) : 0;
    state.counters["search_p50_ms"] = Percentile(search_ms, 0.5);
    state.counters["search_p95_ms"] = Percentile(search_ms, 0.95);
    state.counters["dropped"] = static_cast<double>(monitor->Dropped());
  }
}

[[maybe_unused]] const bool grow_registered = [] {
  if (std::getenv("VT_BENCH_GROW") == nullptr) return false;
  benchmark::RegisterBenchmark("BM_GrowThroughProxy", BM_GrowThroughProxy)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
  return true;
}();

}  // namespace
