// Choosing the mock rule for one intercepted request among many, and a proxy that answers
// from mock rules for the load script (bench/proxy_load.sh):
//
//   mocks_bench                                       the Google Benchmark cases
//   mocks_bench --serve-mock-proxy PORT RULES BODY    a proxy on 127.0.0.1:PORT answering
//                                                     GET /mock/* from a cache of RULES rules
//                                                     with the file BODY
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/app/mock_responder.h"
#include "internal/domain/mocks/rule.h"
#include "internal/proxy/server.h"

namespace {

namespace mocks = vantrell::domain::mocks;

std::atomic<bool> g_stop{false};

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

// `n` rules with six-segment paths, 30 of them with "**"; the last one matches
// /mock/<anything>, the others never do for such a path.
std::vector<mocks::Rule> CachedRules(int n) {
  std::vector<mocks::Rule> rules;
  for (int i = 0; i + 1 < n; ++i) {
    mocks::Rule r;
    r.id = mocks::ID("r" + std::to_string(i));
    r.name = "rule " + std::to_string(i);
    r.enabled = true;
    r.match.method = i % 2 == 0 ? "GET" : "";
    r.match.host = i % 5 == 0 ? "127.0.0.1" : "";
    r.match.path = i < 30 ? "/api/v" + std::to_string(i) + "/**/items/*/detail"
                          : "/api/v1/users/" + std::to_string(i) + "/orders/*/lines";
    r.response.status = 200;
    rules.push_back(r.Normalize());
  }
  mocks::Rule hit;
  hit.id = mocks::ID("hit");
  hit.name = "hit";
  hit.enabled = true;
  hit.match.method = "GET";
  hit.match.path = "/mock/*";
  hit.response.status = 200;
  rules.push_back(hit.Normalize());
  return rules;
}

void BM_SelectCache(benchmark::State& state) {
  std::vector<mocks::Rule> rules = CachedRules(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto won = mocks::Select(rules, "GET", "127.0.0.1", "/api/v1/users/42/orders/8/lines");
    benchmark::DoNotOptimize(won);
  }
}
BENCHMARK(BM_SelectCache)->Arg(1)->Arg(1000);

int ServeMockProxy(int port, int n, const std::string& body) {
  auto rules = std::make_shared<const std::vector<mocks::Rule>>([&] {
    auto r = CachedRules(n);
    r.back().response.body_file = body;
    r.back().response.headers = {{"Content-Type", "application/octet-stream"}};
    return r;
  }());
  vantrell::proxy::Options o;
  o.address = "127.0.0.1";
  o.port = port;
  if (const char* t = std::getenv("VT_PROXY_THREADS")) o.io_threads = std::atoi(t);
  o.respond = [rules](std::string_view method, std::string_view host,
                      std::string_view path) -> std::optional<vantrell::proxy::Stub> {
    std::optional<mocks::Rule> won = mocks::Select(*rules, method, host, path);
    if (!won) return std::nullopt;
    return vantrell::app::StubFor(*won);
  };
  vantrell::proxy::Server server(std::move(o));
  if (auto st = server.Start(); !st) {
    std::fprintf(stderr, "%s\n", st.error().Text().c_str());
    return 1;
  }
  std::printf("mock proxy on 127.0.0.1:%d with %d rules\n", server.BoundPort(), n);
  std::fflush(stdout);
  std::signal(SIGTERM, [](int) { g_stop = true; });
  std::signal(SIGINT, [](int) { g_stop = true; });
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  (void)server.Stop(vantrell::base::Context::Background());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "--serve-mock-proxy") == 0) {
    return ServeMockProxy(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
