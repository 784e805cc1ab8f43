// The curl reader and writer on large inputs: a 1 MiB command, a command of 10000 options,
// 100 headers and a 1 MiB binary body. Sizes step up so that the figures show the growth.
#include <benchmark/benchmark.h>

#include <string>

#include "internal/platform/curl/parse.h"
#include "internal/platform/curl/render.h"

namespace {

using namespace vantrell::platform::curl;

void BM_ParseCurlBody(benchmark::State& state) {
  std::string body(static_cast<size_t>(state.range(0)), 'a');
  for (size_t i = 0; i < body.size(); i += 61) body[i] = i % 2 ? '\'' : ' ';
  std::string command = "curl http://h/ --data-raw " + ShellQuote(body);
  for (auto _ : state) benchmark::DoNotOptimize(ParseCurl(command));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(command.size()));
}
BENCHMARK(BM_ParseCurlBody)->RangeMultiplier(4)->Range(64 << 10, 1 << 20);

void BM_ParseCurlOptions(benchmark::State& state) {
  std::string command = "curl http://h/";
  for (int i = 0; i < state.range(0); ++i) {
    command += i % 2 ? " -H 'X-" + std::to_string(i) + ": v'" : std::string(" -sS");
  }
  for (auto _ : state) benchmark::DoNotOptimize(ParseCurl(command));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseCurlOptions)->RangeMultiplier(10)->Range(100, 10000);

void BM_RenderHeaders(benchmark::State& state) {
  RenderInput in;
  in.method = "POST";
  in.url = "http://localhost:8080/a";
  for (int i = 0; i < 100; ++i)
    in.headers.push_back({"X-H" + std::to_string(i), "it's " + std::to_string(i)});
  in.body = "{\"a\":1}";
  for (auto _ : state) benchmark::DoNotOptimize(Render(in));
}
BENCHMARK(BM_RenderHeaders);

void BM_RenderBinaryBody(benchmark::State& state) {
  RenderInput in;
  in.url = "http://localhost:8080/a";
  in.body.resize(1 << 20);
  for (size_t i = 0; i < in.body.size(); ++i) in.body[i] = static_cast<char>(i * 31);
  for (auto _ : state) benchmark::DoNotOptimize(Render(in));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.body.size()));
}
BENCHMARK(BM_RenderBinaryBody);

}  // namespace
