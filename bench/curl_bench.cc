// The curl reader and writer on large inputs: a 1 MiB command, a command of 10000 options,
// 100 headers and a 1 MiB binary body. Sizes step up so that the figures show the growth.
//
//   curl_bench                      the Google Benchmark cases
//   curl_bench --write-texts DIR    writes the commands that ParseCurl reads to DIR, as
//                                   body-<bytes>.txt and options-<count>.txt, so that
//                                   bench/curl_load.sh times another splitter on the same texts
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>

#include "internal/platform/curl/parse.h"
#include "internal/platform/curl/render.h"

namespace {

using namespace vantrell::platform::curl;

constexpr int64_t kBodySizes[] = {64 << 10, 256 << 10, 1 << 20};
constexpr int64_t kOptionCounts[] = {100, 1000, 10000};

// A command whose body of `size` bytes holds a space or a single quote every 61 bytes.
std::string BodyCommand(int64_t size) {
  std::string body(static_cast<size_t>(size), 'a');
  for (size_t i = 0; i < body.size(); i += 61) body[i] = i % 2 ? '\'' : ' ';
  return "curl http://h/ --data-raw " + ShellQuote(body);
}

// A command of `count` options, "-sS" and quoted headers by turns.
std::string OptionsCommand(int64_t count) {
  std::string command = "curl http://h/";
  for (int64_t i = 0; i < count; ++i) {
    command += i % 2 ? " -H 'X-" + std::to_string(i) + ": v'" : std::string(" -sS");
  }
  return command;
}

void BM_ParseCurlBody(benchmark::State& state) {
  const std::string command = BodyCommand(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ParseCurl(command));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(command.size()));
}
BENCHMARK(BM_ParseCurlBody)->Arg(kBodySizes[0])->Arg(kBodySizes[1])->Arg(kBodySizes[2]);

void BM_ParseCurlOptions(benchmark::State& state) {
  const std::string command = OptionsCommand(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ParseCurl(command));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseCurlOptions)->Arg(kOptionCounts[0])->Arg(kOptionCounts[1])->Arg(kOptionCounts[2]);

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

int WriteTexts(const std::string& dir) {
  auto write = [&dir](const std::string& name, const std::string& text) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
  };
  for (int64_t size : kBodySizes) {
    if (!write("body-" + std::to_string(size) + ".txt", BodyCommand(size))) return 1;
  }
  for (int64_t count : kOptionCounts) {
    if (!write("options-" + std::to_string(count) + ".txt", OptionsCommand(count))) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-texts") == 0) return WriteTexts(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
