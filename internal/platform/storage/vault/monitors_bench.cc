// The monitors store over 1000 monitor files in 50 folders: `Tree`, `List` and `Get` of a
// store that has scanned before (files left alone for longer than the settling time, as in a
// workspace in use), beside a fresh store, which reads every file as each rescan once did.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "internal/platform/storage/vault/file_cache.h"
#include "internal/platform/storage/vault/files.h"
#include "internal/platform/storage/vault/monitors.h"
#include "internal/testing/files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace uptime = domain::uptime;

constexpr int kFolders = 50;
constexpr int kMonitors = 1000;

struct Workspace {
  testing::TempDir dir{"vt-bench-monitors"};
  std::string root = dir.At("monitors");
  Monitors store{root};

  Workspace() {
    base::Context ctx = base::Context::Background();
    for (int i = 0; i < kMonitors; ++i) {
      uptime::MonitorEntry e;
      e.monitor.id = "m" + std::to_string(i);
      e.monitor.name = "Monitor " + std::to_string(i);
      e.monitor.assertions.push_back({"status", "", "", "200-299"});
      e.request.url = "http://127.0.0.1:8080/items/" + std::to_string(i);
      e.request.headers.push_back({"Accept", "application/json", true, ""});
      // Written directly: a store saving a new monitor rescans the files first.
      const std::string file = root + "/folder " + std::to_string(i % kFolders) + "/" +
                               Slugify(e.monitor.name) + std::string(kMonitorSuffix);
      if (!WriteJSON(file, ToJson(e.Normalize()))) std::abort();
    }
    std::this_thread::sleep_for(kFileSettle + std::chrono::milliseconds(200));
    if (!store.Tree(ctx)) std::abort();
  }
};

Workspace& Shared() {
  static Workspace w;
  return w;
}

// One rescan: `Tree` (list false) or `List`, by the shared store or by a fresh one.
void BM_Scan(benchmark::State& state, bool list, bool fresh) {
  Workspace& w = Shared();
  const base::Context ctx = base::Context::Background();
  for (auto _ : state) {
    std::unique_ptr<Monitors> own = fresh ? std::make_unique<Monitors>(w.root) : nullptr;
    Monitors& store = fresh ? *own : w.store;
    size_t got = 0;
    if (list) {
      auto entries = store.List(ctx);
      got = entries ? entries->size() : 0;
      benchmark::DoNotOptimize(entries);
    } else {
      auto tree = store.Tree(ctx);
      got = tree ? tree->size() : 0;
      benchmark::DoNotOptimize(tree);
    }
    if (got != static_cast<size_t>(list ? kMonitors : kFolders)) state.SkipWithError("scan");
  }
}
BENCHMARK_CAPTURE(BM_Scan, TreeFreshStore, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scan, Tree, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scan, ListFreshStore, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scan, List, true, false)->Unit(benchmark::kMillisecond);

void BM_Get(benchmark::State& state) {
  Workspace& w = Shared();
  int i = 0;
  for (auto _ : state) {
    auto got = w.store.Get(base::Context::Background(), "m" + std::to_string(i));
    if (!got) state.SkipWithError("get");
    benchmark::DoNotOptimize(got);
    i = (i + 7) % kMonitors;
  }
}
BENCHMARK(BM_Get)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantrell::platform::storage::vault
