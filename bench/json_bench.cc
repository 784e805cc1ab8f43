// The JSON writer and reader on a page of 64 exchange summaries (about 40 KB of text with
// many escapes: HTML-ish paths and queries, quoted header values, control characters).
#include <benchmark/benchmark.h>

#include <string>

#include "internal/base/json.h"

namespace vantrell::base::json {
namespace {

Value Summaries() {
  Array page;
  for (int i = 0; i < 64; ++i) {
    Object s;
    s["id"] = "3f1c2a9e-5b7d-4c1e-9a2f-" + std::to_string(100000000000 + i);
    s["sequence"] = 100000 + i;
    s["origin"] = "proxy";
    s["state"] = i % 7 == 0 ? "failed" : "completed";
    s["method"] = i % 3 == 0 ? "POST" : "GET";
    s["host"] = "api.example.test";
    s["path"] = "/search?q=<script>&lang=ru&page=" + std::to_string(i) + "&f=a&b&c<d>";
    s["statusCode"] = i % 7 == 0 ? 0 : 200;
    s["statusClass"] = i % 7 == 0 ? "failed" : "success";
    s["startedAt"] = "2024-05-17T12:34:56.123456789+03:00";
    s["durationMs"] = 12.5 + i * 0.137;
    s["requestSize"] = 512 + i;
    s["responseSize"] = 48213 + 17 * i;
    s["mockName"] = i % 5 == 0 ? "Заглушка <поиск> & \"кэш\"" : "";
    s["failureMessage"] =
        i % 7 == 0 ? "upstream: dial tcp 10.0.0.1:443: connect: connection refused\r\n\t<eof>" : "";
    s["preview"] = "{\"name\":\"<b>bold</b> & <i>it</i>\",\"sep\":\"\u2028\",\"ctl\":\"\x01\"}";
    page.push_back(std::move(s));
  }
  return page;
}

void BM_Write(benchmark::State& state) {
  Value page = Summaries();
  std::string out;
  size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    WriteTo(out, page, Indent::kTwoSpaces);
    benchmark::DoNotOptimize(out.data());
    bytes += out.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_Write);

void BM_WriteCompact(benchmark::State& state) {
  Value page = Summaries();
  std::string out;
  size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    WriteTo(out, page, Indent::kNone);
    benchmark::DoNotOptimize(out.data());
    bytes += out.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_WriteCompact);

void BM_Parse(benchmark::State& state) {
  const std::string text = Write(Summaries());
  for (auto _ : state) {
    auto v = Parse(text);
    if (!v) state.SkipWithError(v.error().Text().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Parse);

}  // namespace
}  // namespace vantrell::base::json
