// Choosing the mock rule for one intercepted request among many.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "internal/domain/mocks/rule.h"

namespace {

namespace mocks = vantrell::domain::mocks;

void BM_Select(benchmark::State& state) {
  std::vector<mocks::Rule> rules;
  for (int i = 0; i < state.range(0); ++i) {
    mocks::Rule r;
    r.id = mocks::ID("r" + std::to_string(i));
    r.name = "rule " + std::to_string(i);
    r.enabled = true;
    r.match.host = i % 3 == 0 ? "api.example.com" : "";
    r.match.method = i % 2 == 0 ? "GET" : "";
    r.match.path = i % 4 == 0 ? "/api/**" : "/api/v1/users/*/orders/" + std::to_string(i);
    r.response.status = 200;
    rules.push_back(r.Normalize());
  }
  for (auto _ : state) {
    auto won = mocks::Select(rules, "GET", "API.example.com:443", "/api/v1/users/42/orders/8");
    benchmark::DoNotOptimize(won);
  }
}
BENCHMARK(BM_Select)->Arg(10)->Arg(500);

}  // namespace
