// Logging from several threads at once into a real log file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "internal/platform/logging/logging.h"

namespace {

using vantrell::platform::logging::Level;
using vantrell::platform::logging::Logger;

struct LogFolder {
  std::string dir;
  std::shared_ptr<Logger> log;
  LogFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "logbench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    auto l = Logger::New(dir, Level::kInfo, false);
    if (!l) std::abort();
    log = *l;
  }
  ~LogFolder() {
    (void)log->Close();
    std::filesystem::remove_all(dir);
  }
};

Logger& Shared() {
  static LogFolder folder;
  return *folder.log;
}

void BM_LogInfo(benchmark::State& state) {
  Logger& log = Shared();
  const std::string dir = "/home/user/Documents/Vantrell/Мой проект";
  int64_t i = 0;
  for (auto _ : state) {
    log.Info("обмен записан", {{"directory", dir}, {"id", i++}, {"status", 200}, {"ok", true}});
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogInfo)->Threads(1)->Threads(8)->UseRealTime();

void BM_LogBelowLevel(benchmark::State& state) {
  Logger& log = Shared();
  for (auto _ : state) log.Debug("не записывается", {{"id", 1}});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogBelowLevel)->Threads(8)->UseRealTime();

}  // namespace
