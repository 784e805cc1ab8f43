// Replacing a small file through the safe file layer (temporary file, fsync, rename).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "internal/platform/safefs/safefs.h"

namespace {

namespace safefs = vantrell::platform::safefs;

void BM_Replace4KiB(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "safefsbench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  const std::string path = tmpl + "/settings.json";
  const std::string data(4096, 'x');
  for (auto _ : state) {
    if (!safefs::WriteFile(path, data, 0600)) state.SkipWithError("replace failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
  std::filesystem::remove_all(tmpl);
}
BENCHMARK(BM_Replace4KiB)->Unit(benchmark::kMicrosecond);

}  // namespace
