// What the capture costs a forwarded exchange apart from the proxy's own work: the media type
// of a body (the content types and bodies seen most, the 1 KiB of "x" of bench/proxy_cpu.sh
// among them), a whole body capture, and the identifier and body file names of one exchange.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "internal/base/crypto.h"
#include "internal/domain/traffic/body.h"
#include "internal/platform/capture/capture.h"

namespace vantrell {
namespace {

struct BodyCase {
  std::string_view name;
  std::string_view content_type;
  std::string body;
};

const BodyCase& Case(int i) {
  static const BodyCase cases[] = {
      {"octet-stream, 1 KiB of x", "application/octet-stream", std::string(1024, 'x')},
      {"json with charset", "application/json; charset=utf-8", "{\"id\":1,\"name\":\"x\"}"},
      {"html", "text/html", "<!doctype html><html><body>" + std::string(900, 'x')},
      {"none, text lines", "",
       [] {
         std::string s;
         while (s.size() < 1024) s += "line of a plain text log, with a tab\there\n";
         return s;
       }()},
      {"none, Cyrillic", "",
       [] {
         std::string s;
         while (s.size() < 1024) s += "строка текста ";
         return s;
       }()},
  };
  return cases[i];
}

void BM_DetectBodyMediaType(benchmark::State& state) {
  const BodyCase& c = Case(static_cast<int>(state.range(0)));
  state.SetLabel(std::string(c.name));
  for (auto _ : state) {
    auto mt = domain::traffic::DetectBodyMediaType(c.content_type, c.body);
    benchmark::DoNotOptimize(mt);
  }
}
BENCHMARK(BM_DetectBodyMediaType)->DenseRange(0, 4);

void BM_ParseContentType(benchmark::State& state) {
  const std::string_view types[] = {"application/octet-stream", "text/html; charset=utf-8"};
  const std::string_view type = types[state.range(0)];
  state.SetLabel(std::string(type));
  for (auto _ : state) {
    auto ct = domain::traffic::ParseContentType(type);
    benchmark::DoNotOptimize(ct);
  }
}
BENCHMARK(BM_ParseContentType)->DenseRange(0, 1);

// A 1 KiB response body of announced length read into the capture's room, then its record.
void BM_CaptureResult(benchmark::State& state) {
  const std::string body(1024, 'x');
  for (auto _ : state) {
    platform::capture::Body cap = platform::capture::New({});
    cap.Expect(static_cast<int64_t>(body.size()));
    std::span<char> room = cap.Room(body.size());
    body.copy(room.data(), room.size());
    cap.Commit(room.size());
    auto record = cap.Result("application/octet-stream", "");
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_CaptureResult);

void BM_ExchangeNames(benchmark::State& state) {
  for (auto _ : state) {
    std::string id = base::NewUuid();
    std::string request = platform::capture::FileName(id, "request");
    std::string response = platform::capture::FileName(id, "response");
    benchmark::DoNotOptimize(request);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_ExchangeNames);

void BM_NewUuid(benchmark::State& state) {
  for (auto _ : state) {
    std::string id = base::NewUuid();
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_NewUuid);

}  // namespace
}  // namespace vantrell
