// Request building with 100 headers and 100 query pairs, and the executor's fetch loop that
// bench/client_load.sh runs beside curl and httpie:
//
//   requester_bench                          the Google Benchmark cases
//   requester_bench --fetch URL COUNT DIR    sends GET URL COUNT times, one after another, with
//                                            body files in DIR; prints the mean time and RSS
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "internal/domain/apiclient/environment.h"
#include "internal/domain/apiclient/request.h"
#include "internal/requester/build.h"
#include "internal/requester/dynamic.h"
#include "internal/requester/executor.h"
#include "internal/testing/file_spool.h"

namespace vantrell::requester {
namespace {

using domain::apiclient::Request;
using domain::apiclient::Resolver;
using domain::apiclient::Variable;

void BM_Build100Headers100Pairs(benchmark::State& state) {
  Request r;
  r.method = "POST";
  r.url = "{{host}}/items?page=1";
  for (int i = 0; i < 100; ++i) {
    std::string n = std::to_string(i);
    r.headers.push_back({"X-Header-" + n, "value {{v}} " + n, true, ""});
    r.query.push_back({"key" + n, "value " + n + " {{v}}", true, ""});
  }
  r.body.mode = "json";
  r.body.text = "{\"a\":\"{{v}}\"}";
  r.auth.type = "bearer";
  r.auth.token = "{{token}}";
  Resolver resolver({{"host", "localhost:8080", true, false},
                     {"v", "substituted", true, false},
                     {"token", "abc.def.ghi", true, true}},
                    &Dynamic);
  for (auto _ : state) {
    auto b = Build(base::Context::Background(), resolver, "Vantrell/0.9.0", r);
    if (!b) state.SkipWithError(b.error().Text().c_str());
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_Build100Headers100Pairs);

long CurrentRssKb() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int Fetch(const std::string& url, int count, const std::string& dir) {
  Executor executor("Vantrell/0.9.0", 0);
  auto spool = std::make_shared<vantrell::testing::FileSpool>(dir);
  Request r;
  r.method = "GET";
  r.url = url;
  r.settings.timeout_ms = 60000;
  long start_rss = CurrentRssKb();
  double total_ms = 0;
  int64_t size = -1;
  for (int i = 0; i < count; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto res = executor.Execute(base::Context::Background(), r, {}, spool);
    total_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!res) {
      std::fprintf(stderr, "%s\n", res.error().Text().c_str());
      return 1;
    }
    const auto& ex = res->exchange;
    if (ex.state != "completed" || !ex.response) {
      std::fprintf(stderr, "%s\n", ex.failure ? ex.failure->message.c_str() : ex.state.c_str());
      return 1;
    }
    size = ex.response->body.size;
    if (!ex.response->body.ref.empty()) spool->Remove(ex.response->body.ref);
  }
  std::printf("mean_ms=%.3f size=%lld rss_start_kb=%ld rss_peak_kb=%ld\n", total_ms / count,
              static_cast<long long>(size), start_rss, PeakRssKb());
  return 0;
}

}  // namespace
}  // namespace vantrell::requester

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "--fetch") == 0) {
    return vantrell::requester::Fetch(argv[2], std::atoi(argv[3]), argv[4]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
