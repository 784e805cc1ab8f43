// The folder watcher: watching a large tree, and a burst of writes to its delivery.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "internal/platform/watch/watch.h"

namespace {

namespace fs = std::filesystem;
namespace watch = vantrell::platform::watch;
using Clock = std::chrono::steady_clock;

std::string TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "watchbench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

// 100 areas of 100 folders each: the walk that starts watching a big workspace.
void BM_StartOver10000Folders(benchmark::State& state) {
  const std::string root = TempDir();
  for (int a = 0; a < 100; ++a) {
    for (int f = 0; f < 100; ++f) {
      fs::create_directories(root + "/area" + std::to_string(a) + "/f" + std::to_string(f));
    }
  }
  for (auto _ : state) {
    auto w = watch::Watcher::Start(root, std::chrono::milliseconds(250), nullptr,
                                   [](const watch::Change&) {});
    if (!w) {
      state.SkipWithError(w.error().Text().c_str());
      break;
    }
    (void)(*w)->Close();
  }
  fs::remove_all(root);
}
BENCHMARK(BM_StartOver10000Folders)->Unit(benchmark::kMillisecond)->Iterations(5);

// 10 000 writes over 100 folders; the time from the last write to the one delivery
// (about the 250 ms quiet period when the watcher keeps up).
void BM_BurstToDelivery(benchmark::State& state) {
  const std::string root = TempDir();
  for (int f = 0; f < 100; ++f) fs::create_directories(root + "/mocks/f" + std::to_string(f));
  std::mutex mu;
  std::condition_variable cv;
  size_t deliveries = 0;
  size_t paths = 0;
  auto w = watch::Watcher::Start(root, std::chrono::milliseconds(250), nullptr,
                                 [&](const watch::Change& c) {
                                   std::lock_guard<std::mutex> lock(mu);
                                   ++deliveries;
                                   paths += c.paths.size();
                                   cv.notify_all();
                                 });
  if (!w) {
    state.SkipWithError(w.error().Text().c_str());
    return;
  }
  int round = 0;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(mu);
      deliveries = 0;
      paths = 0;
    }
    for (int i = 0; i < 10000; ++i) {
      std::ofstream(root + "/mocks/f" + std::to_string(i % 100) + "/r" + std::to_string(round) +
                    "-" + std::to_string(i / 100))
          << "x";
    }
    const auto last = Clock::now();
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return deliveries > 0; });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - last).count());
    state.counters["deliveries"] = static_cast<double>(deliveries);
    state.counters["paths"] = static_cast<double>(paths);
    ++round;
  }
  (void)(*w)->Close();
  fs::remove_all(root);
}
BENCHMARK(BM_BurstToDelivery)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
