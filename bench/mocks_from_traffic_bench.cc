// A mock drafted from a large captured exchange: the stored body (100 MiB, as the proxy
// spilled it, plain or gzip) is streamed into the mock's body file and never held whole.
//
//   BM_MockFromHugeExchange/0   a plain body file
//   BM_MockFromHugeExchange/1   a gzip body file, decoded on the way
//
// "extra_peak_MiB" is how far the process's peak resident size rose during the draft (the
// first run sets the peak, later runs report 0 unless they need more).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_home.h"
#include "internal/app/mocks_from_traffic.h"
#include "internal/app/runtime.h"
#include "internal/base/crypto.h"

namespace vantrell {
namespace {

namespace traffic = domain::traffic;

constexpr int64_t kBody = 100LL << 20;

using bench::Home;

int64_t PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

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
    const int64_t before = PeakKiB();
    auto draft = app::MockFromExchange(**rt, ctx, e.id);
    if (!draft) {
      state.SkipWithError(draft.error().Text().c_str());
      break;
    }
    extra = std::max(extra, PeakKiB() - before);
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
BENCHMARK(BM_MockFromHugeExchange)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrell
