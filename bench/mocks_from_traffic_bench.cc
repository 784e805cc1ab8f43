// A mock drafted from a large captured exchange: the stored body (100 MiB, as the proxy
// spilled it, plain or gzip) is streamed into the mock's body file and never held whole.
//
//   BM_MockFromHugeExchange/0   a plain body file
//   BM_MockFromHugeExchange/1   a gzip body file, decoded on the way
//
// "extra_peak_MiB" is how far the process's resident size rose at its peak during a draft
// above what it was before (the kernel's peak mark is reset before each draft), the most of
// all runs; the rate is of real time, the body's bytes over the draft's time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "bench/bench_home.h"
#include "internal/app/mocks_from_traffic.h"
#include "internal/app/runtime.h"
#include "internal/base/crypto.h"

namespace vantrell {
namespace {

namespace traffic = domain::traffic;

constexpr int64_t kBody = 100LL << 20;

using bench::Home;

// A "VmRSS" or "VmHWM" line of /proc/self/status, in KiB.
int64_t StatusKiB(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::stoll(line.substr(key.size() + 1));
    }
  }
  return 0;
}

// Starts the kernel's peak resident mark again from the present resident size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Writes kBody bytes of JSON-like text to `path` one chunk at a time, gzip-compressed when
// asked, so that the benchmark itself never holds the body.
void WriteBody(const std::string& path, bool gzip) {
  std::string chunk;
  while (chunk.size() < (1 << 20)) chunk += R"({"id":12345,"url":"http://api.test/v1/items"},)";
  chunk.resize(1 << 20);
  if (!gzip) {
    std::ofstream out(path, std::ios::binary);
    for (int64_t n = 0; n < kBody; n += static_cast<int64_t>(chunk.size())) out << chunk;
    return;
  }
  gzFile f = gzopen(path.c_str(), "wb1");
  for (int64_t n = 0; n < kBody; n += static_cast<int64_t>(chunk.size())) {
    gzwrite(f, chunk.data(), static_cast<unsigned>(chunk.size()));
  }
  gzclose(f);
}

void BM_MockFromHugeExchange(benchmark::State& state) {
  const bool gzip = state.range(0) == 1;
  Home home;
  auto rt = app::Runtime::Bootstrap(false, {}, [&](std::string_view n) { return home.Env(n); });
  if (!rt) std::abort();
  const std::string dir = home.Folder("ws");
  const base::Context ctx = base::Context::Background();
  if (!(*rt)->OpenWorkspace(ctx, dir)) std::abort();
  auto session = *(*rt)->Session();

  traffic::Exchange e;
  e.id = base::NewUuid();
  e.origin = "proxy";
  e.scheme = "http";
  e.state = "completed";
  e.request.method = "GET";
  e.request.url = traffic::Url{"http", "api.test", "/v1/export", ""};
  e.request.proto = "HTTP/1.1";
  traffic::Response r;
  r.status_code = 200;
  r.proto = "HTTP/1.1";
  r.headers["Content-Type"] = {"application/json"};
  if (gzip) r.headers["Content-Encoding"] = {"gzip"};
  r.body.size = kBody;
  r.body.storage = "file";
  r.body.ref = e.id + ".response";
  r.body.media_type.essence = "application/json";
  e.response = r;
  e.started_at = base::Time::Now();
  std::filesystem::create_directories(dir + "/.vantrell/bodies");
  WriteBody(dir + "/.vantrell/bodies/" + r.body.ref, gzip);
  if (!session->Exchanges()->SaveBatch(ctx, {e})) std::abort();

  int64_t extra = 0;
  for (auto _ : state) {
    ResetPeak();
    const int64_t before = StatusKiB("VmRSS");
    auto draft = app::MockFromExchange(**rt, ctx, e.id);
    if (!draft) {
      state.SkipWithError(draft.error().Text().c_str());
      break;
    }
    extra = std::max(extra, StatusKiB("VmHWM") - before);
    state.PauseTiming();
    if (std::filesystem::file_size(draft->rule.response.body_file) !=
        static_cast<uintmax_t>(kBody)) {
      state.SkipWithError("the mock's body file is not the whole body");
    }
    (void)session->Stores().mocks->Delete(ctx, draft->rule.id);
    state.ResumeTiming();
  }
  state.counters["extra_peak_MiB"] = static_cast<double>(extra) / 1024.0;
  state.SetBytesProcessed(state.iterations() * kBody);
  (void)(*rt)->Close();
}
BENCHMARK(BM_MockFromHugeExchange)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrell
