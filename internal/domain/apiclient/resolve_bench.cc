// Variable substitution: a 64 KiB text with 1000 placeholders, half of them nested one level.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "internal/domain/apiclient/environment.h"

namespace vantrell::domain::apiclient {
namespace {

std::string Template() {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "{{v" + std::to_string(i % 100) + "}}";
  while (text.size() < 65536) text += 'x';
  return text;
}

void BM_Resolve64KiB1000Placeholders(benchmark::State& state) {
  std::vector<Variable> vars;
  for (int i = 0; i < 100; ++i) {
    std::string value = i % 2 ? "{{v" + std::to_string(i - 1) + "}}" : "value-" + std::to_string(i);
    vars.push_back({"v" + std::to_string(i), value, true, false});
  }
  Resolver r(vars, nullptr);
  std::string text = Template();
  for (auto _ : state) {
    Resolution res = r.Resolve(text);
    benchmark::DoNotOptimize(res.text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Resolve64KiB1000Placeholders);

}  // namespace
}  // namespace vantrell::domain::apiclient
