// Machine-local state: one read-change-write of "state.json".
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "internal/platform/storage/machine/store.h"

namespace {

namespace fs = std::filesystem;
namespace machine = vantrell::platform::storage::machine;

void BM_MachineUpdate(benchmark::State& state) {
  std::string tmpl = (fs::temp_directory_path() / "machinebench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  machine::Store store(tmpl + "/workspaces");
  machine::Workspace ws = store.For("/home/user/Documents/Vantrell/Demo");
  int n = 0;
  for (auto _ : state) {
    auto st =
        ws.UpdateMockServer("server-" + std::to_string(n++ % 8), [](machine::LocalMockServer& f) {
          f.running = !f.running;
          return f.running || f.network;
        });
    if (!st) state.SkipWithError(st.error().Text().c_str());
  }
  fs::remove_all(tmpl);
}
BENCHMARK(BM_MachineUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
