// Workspace switching, the traffic monitor's intake and save rate, and retention under load.
//
//   BM_OpenAndCloseWorkspace   open and close a workspace with an empty database
//   BM_SwitchWorkspaces        switch between two open-able workspaces
//   BM_Accept                  Accept from 8 producer threads (never waits; drops counted)
//   BM_SaveThroughMonitor      end-to-end saves through the monitor into a real database
//   BM_RetentionUnderLoad      an age prune of many expired exchanges while batches keep
//                              saving; "max_batch_ms" is the slowest batch save meanwhile
//
// VANTRELL_BENCH_RETENTION_ROWS sets the number of expired exchanges (default 500000).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "bench/bench_home.h"
#include "internal/app/runtime.h"
#include "internal/app/traffic_monitor.h"
#include "internal/base/crypto.h"
#include "internal/platform/storage/sqlite/exchange_repository.h"
#include "internal/platform/storage/vault/workspace.h"

namespace vantrell {
namespace {

namespace traffic = domain::traffic;
using Clock = std::chrono::steady_clock;

using bench::Home;

std::shared_ptr<app::Runtime> Boot(const Home& home) {
  auto rt = app::Runtime::Bootstrap(false, {}, [&](std::string_view n) { return home.Env(n); });
  if (!rt) std::abort();
  return *rt;
}

traffic::Exchange Exchange(base::Time started = base::Time::Now()) {
  traffic::Exchange e;
  e.id = base::NewUuid();
  e.origin = "proxy";
  e.scheme = "http";
  e.state = "completed";
  e.request.method = "GET";
  e.request.url = traffic::Url{"http", "api.example.test", "/v1/items/42", "page=2"};
  e.request.proto = "HTTP/1.1";
  e.request.headers = {{"Accept", {"application/json"}}, {"User-Agent", {"bench"}}};
  traffic::Response r;
  r.status_code = 200;
  r.proto = "HTTP/1.1";
  r.headers = {{"Content-Type", {"application/json"}}};
  r.body.size = 64;
  r.body.storage = "inline";
  r.body.inline_bytes = std::string(64, 'x');
  r.body.media_type.kind = "json";
  e.response = r;
  e.started_at = started;
  return e;
}

void BM_OpenAndCloseWorkspace(benchmark::State& state) {
  Home home;
  auto rt = Boot(home);
  const std::string dir = home.Folder("ws");
  for (auto _ : state) {
    if (!rt->OpenWorkspace(base::Context::Background(), dir)) state.SkipWithError("open");
    if (!rt->CloseWorkspace(base::Context::Background())) state.SkipWithError("close");
  }
  (void)rt->Close();
}
BENCHMARK(BM_OpenAndCloseWorkspace)->Unit(benchmark::kMillisecond);

void BM_SwitchWorkspaces(benchmark::State& state) {
  Home home;
  auto rt = Boot(home);
  const std::string a = home.Folder("a"), b = home.Folder("b");
  bool to_a = true;
  for (auto _ : state) {
    if (!rt->OpenWorkspace(base::Context::Background(), to_a ? a : b)) state.SkipWithError("open");
    to_a = !to_a;
  }
  (void)rt->Close();
}
BENCHMARK(BM_SwitchWorkspaces)->Unit(benchmark::kMillisecond);

// A repository that takes every batch at once.
class Sink final : public traffic::Repository {
 public:
  base::Result<std::vector<traffic::Record>> SaveBatch(
      const base::Context&, const std::vector<traffic::Exchange>& e) override {
    return std::vector<traffic::Record>(e.size());
  }
  base::Result<std::vector<std::string>> BodyRefs(const base::Context&,
                                                  const traffic::Origin&) override {
    return {};
  }
  base::Result<std::vector<std::string>> Clear(const base::Context&,
                                               const traffic::Origin&) override {
    return {};
  }
  base::Result<int64_t> Count(const base::Context&, const traffic::Origin&) override { return 0; }
  base::Result<std::vector<traffic::Endpoint>> Endpoints(const base::Context&,
                                                         const traffic::Filter&) override {
    return {};
  }
  base::Result<traffic::Detail> Get(const base::Context&, const traffic::ID&) override {
    return base::Fail("none");
  }
  base::Result<std::vector<traffic::Summary>> List(const base::Context&,
                                                   const traffic::Filter&) override {
    return {};
  }
  base::Result<std::vector<traffic::Message>> Messages(const base::Context&, const traffic::ID&,
                                                       int64_t, int) override {
    return {};
  }
  traffic::PruneResult PruneBefore(const base::Context&, const base::Time&) override { return {}; }
  traffic::PruneResult PruneOldest(const base::Context&, int64_t) override { return {}; }
  base::Status SaveMessages(const base::Context&, const std::vector<traffic::Message>&) override {
    return base::Ok();
  }
  base::Status SaveStream(const base::Context&, const traffic::ID&,
                          const traffic::Stream&) override {
    return base::Ok();
  }
  base::Result<int64_t> StorageBytes(const base::Context&) override { return 0; }
};

app::TrafficMonitor* accept_monitor = nullptr;
std::jthread accept_loop;

void BM_Accept(benchmark::State& state) {
  if (state.thread_index() == 0) {
    accept_monitor = new app::TrafficMonitor(std::make_shared<Sink>(), nullptr);
    accept_loop = std::jthread([] { accept_monitor->Run(base::Context::Background()); });
  }
  const traffic::Exchange e = Exchange();
  std::vector<int64_t> samples;
  samples.reserve(1 << 20);
  for (auto _ : state) {
    traffic::Exchange copy = e;
    const auto t0 = Clock::now();
    accept_monitor->Accept(std::move(copy));
    samples.push_back((Clock::now() - t0).count());
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["p99_us"] =
        benchmark::Counter(static_cast<double>(samples[samples.size() * 99 / 100]) / 1000.0,
                           benchmark::Counter::kAvgThreads);
    state.counters["max_us"] = benchmark::Counter(static_cast<double>(samples.back()) / 1000.0,
                                                  benchmark::Counter::kAvgThreads);
  }
  if (state.thread_index() == 0) {
    accept_monitor->Stop();
    accept_loop.join();
    state.counters["dropped"] = static_cast<double>(accept_monitor->Dropped());
    delete accept_monitor;
    accept_monitor = nullptr;
  }
}
BENCHMARK(BM_Accept)->Threads(8)->UseRealTime();

void BM_SaveThroughMonitor(benchmark::State& state) {
  Home home;
  auto rt = Boot(home);
  std::atomic<int64_t> saved{0};
  rt->Subscribe([&](const auto& r) { saved += static_cast<int64_t>(r.size()); });
  if (!rt->OpenWorkspace(base::Context::Background(), home.Folder("ws"))) std::abort();
  const int64_t per_iteration = 20000;
  int64_t accepted = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < per_iteration; ++i) {
      // Keep within the queue, as a proxy under steady load would.
      while (accepted - saved.load() > 1500)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      rt->Accept(Exchange());
      ++accepted;
    }
    while (saved.load() < accepted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state.SetItemsProcessed(accepted);
  state.counters["dropped"] = static_cast<double>(rt->Dropped());
  (void)rt->Close();
}
BENCHMARK(BM_SaveThroughMonitor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Times every batch save.
class Timed final : public traffic::Repository {
 public:
  explicit Timed(traffic::Repository& inner) : inner_(inner) {}
  std::atomic<int64_t> worst_ns{0};
  std::atomic<int64_t> batches{0};
  std::atomic<int64_t> slow{0};  // saves that took over 1 s
  base::Result<std::vector<traffic::Record>> SaveBatch(
      const base::Context& ctx, const std::vector<traffic::Exchange>& e) override {
    const auto t0 = Clock::now();
    auto r = inner_.SaveBatch(ctx, e);
    const int64_t ns = (Clock::now() - t0).count();
    int64_t w = worst_ns.load();
    while (ns > w && !worst_ns.compare_exchange_weak(w, ns)) {
    }
    ++batches;
    if (ns > 1000000000) ++slow;
    return r;
  }
  base::Result<std::vector<std::string>> BodyRefs(const base::Context& c,
                                                  const traffic::Origin& o) override {
    return inner_.BodyRefs(c, o);
  }
  base::Result<std::vector<std::string>> Clear(const base::Context& c,
                                               const traffic::Origin& o) override {
    return inner_.Clear(c, o);
  }
  base::Result<int64_t> Count(const base::Context& c, const traffic::Origin& o) override {
    return inner_.Count(c, o);
  }
  base::Result<std::vector<traffic::Endpoint>> Endpoints(const base::Context& c,
                                                         const traffic::Filter& f) override {
    return inner_.Endpoints(c, f);
  }
  base::Result<traffic::Detail> Get(const base::Context& c, const traffic::ID& id) override {
    return inner_.Get(c, id);
  }
  base::Result<std::vector<traffic::Summary>> List(const base::Context& c,
                                                   const traffic::Filter& f) override {
    return inner_.List(c, f);
  }
  base::Result<std::vector<traffic::Message>> Messages(const base::Context& c,
                                                       const traffic::ID& id, int64_t a,
                                                       int l) override {
    return inner_.Messages(c, id, a, l);
  }
  traffic::PruneResult PruneBefore(const base::Context& c, const base::Time& t) override {
    return inner_.PruneBefore(c, t);
  }
  traffic::PruneResult PruneOldest(const base::Context& c, int64_t n) override {
    return inner_.PruneOldest(c, n);
  }
  base::Status SaveMessages(const base::Context& c,
                            const std::vector<traffic::Message>& m) override {
    return inner_.SaveMessages(c, m);
  }
  base::Status SaveStream(const base::Context& c, const traffic::ID& id,
                          const traffic::Stream& s) override {
    return inner_.SaveStream(c, id, s);
  }
  base::Result<int64_t> StorageBytes(const base::Context& c) override {
    return inner_.StorageBytes(c);
  }

 private:
  traffic::Repository& inner_;
};

void BM_RetentionUnderLoad(benchmark::State& state) {
  int64_t rows = 500000;
  if (const char* v = std::getenv("VANTRELL_BENCH_RETENTION_ROWS")) rows = std::atoll(v);
  Home home;
  const std::string path = home.Folder("ws") + "/workspace.db";
  auto db = platform::storage::sqlite::Database::Open(
      base::Context::Background(), platform::storage::sqlite::DefaultOptions(path));
  if (!db) std::abort();
  platform::storage::sqlite::ExchangeRepository repo(**db);
  const base::Time old = base::Time::Now().Add(-std::chrono::hours(24 * 30));
  for (int64_t done = 0; done < rows;) {
    std::vector<traffic::Exchange> batch;
    for (int i = 0; i < 1000 && done < rows; ++i, ++done) batch.push_back(Exchange(old));
    if (!repo.SaveBatch(base::Context::Background(), batch)) std::abort();
  }

  for (auto _ : state) {
    auto timed = std::make_shared<Timed>(repo);
    app::TrafficMonitor monitor(timed, nullptr);
    std::jthread loop([&] { monitor.Run(base::Context::Background()); });
    std::atomic<bool> pruning{true};
    std::jthread producer([&] {
      while (pruning.load()) {
        for (int i = 0; i < 64; ++i) monitor.Accept(Exchange());
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
      }
    });
    const auto t0 = Clock::now();
    auto pruned = repo.PruneBefore(base::Context::Background(),
                                   base::Time::Now().Add(-std::chrono::hours(24)));
    const auto took = Clock::now() - t0;
    pruning = false;
    producer.join();
    monitor.Stop();
    loop.join();
    if (!pruned.status) state.SkipWithError(pruned.status.error().Text().c_str());
    state.counters["pruned"] = static_cast<double>(pruned.pruned.count);
    state.counters["prune_s"] = std::chrono::duration<double>(took).count();
    state.counters["batches"] = static_cast<double>(timed->batches.load());
    state.counters["max_batch_ms"] = static_cast<double>(timed->worst_ns.load()) / 1e6;
    state.counters["batches_over_1s"] = static_cast<double>(timed->slow.load());
  }
  (void)(*db)->Close();
}
BENCHMARK(BM_RetentionUnderLoad)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace vantrell
