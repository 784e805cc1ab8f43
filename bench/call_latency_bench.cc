// Latency of one operation repeated at a given concurrency, as percentiles, for the load
// scripts that set our calls beside command-line tools in one run:
//
//   call_latency_bench --calls BRIDGE Service.Method JSON-ARRAY COUNT CONCURRENCY
//       COUNT calls of the method through a harness's bridge, over CONCURRENCY WebSocket
//       connections at once (a thread each), timed from sending the call to its reply
//   call_latency_bench --spawn COUNT CONCURRENCY OUT PROGRAM [ARGS...]
//       COUNT runs of PROGRAM, CONCURRENCY at a time, timed from the start of the process to
//       its end; its standard output is appended to the file OUT (/dev/null to drop it)
//
// Each prints one line: "count=N concurrency=C p50_ms=… p95_ms=… mean_ms=… per_s=…". Every
// connection or runner first does two untimed rounds. A call answered with an error, a
// Send whose exchange did not complete, or a program that ends with a status other than 0
// stops the run with status 1.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/api/registry.h"
#include "internal/base/json.h"
#include "internal/harness/transport.h"

extern char** environ;

namespace vantrell::bench {
namespace {

namespace json = base::json;
using Clock = std::chrono::steady_clock;

constexpr int kWarmRounds = 2;

// One timed round of a runner: an error text when it failed.
using Round = std::function<std::string()>;

// The runs of all runners, their timings merged.
struct Timings {
  std::mutex mu;
  std::vector<double> ms;
  std::string failure;
};

// Runs `count` timed rounds spread over the runners, every runner on its own thread at once;
// prints the summary line, or the first failure and gives 1.
int Measure(std::vector<Round> runners, int count) {
  const int concurrency = static_cast<int>(runners.size());
  Timings timings;
  std::atomic<bool> failed = false;
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < concurrency; ++t) {
    // Rounds spread evenly: the first count % concurrency runners take one more.
    const int rounds = count / concurrency + (t < count % concurrency ? 1 : 0);
    threads.emplace_back([&timings, &failed, &runners, t, rounds] {
      std::vector<double> own;
      for (int i = 0; i < kWarmRounds + rounds && !failed; ++i) {
        auto t0 = Clock::now();
        std::string err = runners[t]();
        auto took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!err.empty()) {
          std::lock_guard lock(timings.mu);
          if (timings.failure.empty()) timings.failure = std::move(err);
          failed = true;
          return;
        }
        if (i >= kWarmRounds) own.push_back(took);
      }
      std::lock_guard lock(timings.mu);
      timings.ms.insert(timings.ms.end(), own.begin(), own.end());
    });
  }
  for (std::thread& th : threads) th.join();
  const double wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  if (!timings.failure.empty()) {
    std::fprintf(stderr, "call_latency_bench: %s\n", timings.failure.c_str());
    return 1;
  }
  std::vector<double>& ms = timings.ms;
  if (ms.empty()) return 1;
  std::sort(ms.begin(), ms.end());
  // The value at ceil(q × n) − 1 of the sorted list.
  auto at = [&ms](double q) {
    size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(ms.size())));
    return ms[i == 0 ? 0 : i - 1];
  };
  double sum = 0;
  for (double v : ms) sum += v;
  std::printf("count=%zu concurrency=%d p50_ms=%.3f p95_ms=%.3f mean_ms=%.3f per_s=%.1f\n",
              ms.size(), concurrency, at(0.50), at(0.95), sum / static_cast<double>(ms.size()),
              static_cast<double>(ms.size()) / wall_s);
  return 0;
}

// A reply that is no error but still a failed send: its exchange did not complete.
std::string FailedSend(const json::Value& reply) {
  const json::Object* o = reply.if_object();
  if (o == nullptr) return "";
  const json::Value* exchange = o->if_contains("exchange");
  if (exchange == nullptr || !exchange->is_object()) return "";
  const json::Value* state = exchange->get_object().if_contains("state");
  if (state == nullptr || !state->is_string() || state->get_string() == "completed") return "";
  const json::Value* message = exchange->get_object().if_contains("failureMessage");
  return "обмен не завершён: " + json::Write(message ? *message : *state, json::Indent::kNone);
}

int Calls(const char* bridge, const char* method_name, const char* args_text, int count,
          int concurrency) {
  const api::MethodSpec* method = api::FindMethod(method_name);
  if (method == nullptr) {
    std::fprintf(stderr, "call_latency_bench: неизвестный метод %s\n", method_name);
    return 2;
  }
  auto parsed = json::Parse(args_text);
  if (!parsed || !parsed->is_array()) {
    std::fprintf(stderr, "call_latency_bench: аргументы: ожидается список JSON\n");
    return 2;
  }
  const json::Array args = parsed->get_array();
  auto url = harness::ParseBridgeUrl(bridge);
  if (!url) {
    std::fprintf(stderr, "call_latency_bench: %s\n", url.error().Text().c_str());
    return 2;
  }
  std::vector<std::unique_ptr<harness::Client>> clients;
  for (int i = 0; i < concurrency; ++i) {
    auto client = harness::Client::Connect(*url);
    if (!client) {
      std::fprintf(stderr, "call_latency_bench: %s\n", client.error().Text().c_str());
      return 1;
    }
    clients.push_back(std::move(*client));
  }
  std::vector<Round> runners;
  for (auto& client : clients) {
    runners.push_back([c = client.get(), id = method->id, &args]() -> std::string {
      auto reply = c->Call(id, args);
      if (!reply) return reply.error().Text();
      return FailedSend(*reply);
    });
  }
  return Measure(std::move(runners), count);
}

int Spawn(int count, int concurrency, const char* out, char** argv) {
  int out_fd = ::open(out, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out_fd < 0) {
    std::fprintf(stderr, "call_latency_bench: %s: %s\n", out, std::strerror(errno));
    return 2;
  }
  std::vector<Round> runners(concurrency, [out_fd, argv]() -> std::string {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::string(argv[0]) + ": " + std::strerror(rc);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return std::string("waitpid: ") + std::strerror(errno);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return std::string(argv[0]) + " ended with status " + std::to_string(status);
    }
    return "";
  });
  int rc = Measure(std::move(runners), count);
  ::close(out_fd);
  return rc;
}

int Usage() {
  std::fputs(
      "usage:\n"
      "  call_latency_bench --calls BRIDGE Service.Method JSON-ARRAY COUNT CONCURRENCY\n"
      "  call_latency_bench --spawn COUNT CONCURRENCY OUT PROGRAM [ARGS...]\n",
      stderr);
  return 2;
}

// A positive count from the command line, or 0.
int Positive(const char* text) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 1000000) return 0;
  return static_cast<int>(v);
}

}  // namespace
}  // namespace vantrell::bench

int main(int argc, char** argv) {
  using namespace vantrell::bench;
  if (argc == 7 && std::strcmp(argv[1], "--calls") == 0) {
    int count = Positive(argv[5]), concurrency = Positive(argv[6]);
    if (count == 0 || concurrency == 0) return Usage();
    return Calls(argv[2], argv[3], argv[4], count, concurrency);
  }
  if (argc >= 6 && std::strcmp(argv[1], "--spawn") == 0) {
    int count = Positive(argv[2]), concurrency = Positive(argv[3]);
    if (count == 0 || concurrency == 0) return Usage();
    return Spawn(count, concurrency, argv[4], argv + 5);
  }
  // Run without arguments (make bench runs every benchmark so): nothing to measure.
  if (argc == 1) {
    std::puts("call_latency_bench: a driver of bench/client_send_load.sh; see its usage");
    return 0;
  }
  return Usage();
}
