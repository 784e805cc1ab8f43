// Leaf certificates: issuing one for a host seen for the first time (one signature and its
// TLS context) and handing out a cached one.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "internal/platform/certs/authority.h"
#include "internal/platform/certs/issuer.h"

namespace vantrell::platform::certs {
namespace {

AuthorityPtr BenchAuthority() {
  static AuthorityPtr authority = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vt-certs-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    auto a = LoadOrCreate(tmpl);
    if (!a) std::abort();
    std::filesystem::remove_all(tmpl);
    return *a;
  }();
  return authority;
}

void BM_IssueColdLeaf(benchmark::State& state) {
  auto issuer = NewIssuer(BenchAuthority());
  if (!issuer) std::abort();
  int64_t i = 0;
  for (auto _ : state) {
    auto leaf = (*issuer)->For("host-" + std::to_string(i++) + ".test");
    if (!leaf) std::abort();
    benchmark::DoNotOptimize(leaf);
    // Keep the cache below its bound so that no purge is measured.
    if ((*issuer)->CacheSize() >= Issuer::kCacheLimit - 1) {
      state.PauseTiming();
      (*issuer)->Reset();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_IssueColdLeaf)->Unit(benchmark::kMicrosecond);

void BM_CachedLeaf(benchmark::State& state) {
  static IssuerPtr issuer = [] {
    auto made = NewIssuer(BenchAuthority());
    if (!made) std::abort();
    for (int i = 0; i < 64; ++i) (void)(*made)->For("cached-" + std::to_string(i) + ".test");
    return *made;
  }();
  const std::string names[] = {"Cached-" + std::to_string(state.thread_index() % 64) + ".test:443"};
  for (auto _ : state) {
    auto leaf = issuer->ForNames(names);
    benchmark::DoNotOptimize(leaf);
  }
}
BENCHMARK(BM_CachedLeaf)->Threads(1)->Threads(8)->Unit(benchmark::kNanosecond);

int64_t ResidentBytes() {
  long pages = 0;
  long resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

// A full cache: the memory that 2048 leaves with their TLS contexts hold.
void BM_FullCache(benchmark::State& state) {
  for (auto _ : state) {
    auto issuer = NewIssuer(BenchAuthority());
    if (!issuer) std::abort();
    int64_t before = ResidentBytes();
    for (size_t i = 0; i < Issuer::kCacheLimit; ++i) {
      if (!(*issuer)->For("full-" + std::to_string(i) + ".test")) std::abort();
    }
    state.counters["rss_growth_MiB"] = static_cast<double>(ResidentBytes() - before) / (1 << 20);
    state.counters["entries"] = static_cast<double>((*issuer)->CacheSize());
  }
}
BENCHMARK(BM_FullCache)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrell::platform::certs
