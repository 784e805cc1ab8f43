// The front-end bridge: the cost of one dispatched call (decoding the arguments, calling the
// method, encoding the result) and calls per second over the harness's WebSocket.
#include <benchmark/benchmark.h>

#include "internal/api/calls.h"
#include "internal/api/dispatch.h"
#include "internal/api/protocol.h"
#include "internal/harness/transport.h"

namespace vantrell::api {
namespace {

struct Query {
  std::string search;
  std::vector<std::string> methods;
  int64_t limit = 0;
};

base::Status FromJson(const json::Value& v, std::string_view path, Query& out) {
  VT_ASSIGN_OR_RETURN(auto r, json::ObjectReader::Of(v, std::string(path)));
  VT_RETURN_IF_ERROR(r.Read("search", out.search));
  VT_RETURN_IF_ERROR(r.Read("methods", out.methods));
  VT_RETURN_IF_ERROR(r.Read("limit", out.limit));
  return base::Ok();
}

// The settings service's names over methods of typical shapes.
class Bench : public Service {
 public:
  std::string_view ServiceName() const override { return "SettingsService"; }
  void Bind(Binder& b) override {
    VT_BIND(b, Bench, Get);
    VT_BIND(b, Bench, Reset);
    VT_BIND(b, Bench, Save);
  }
  // No arguments, a small record back.
  json::Value Get() {
    json::Object o;
    o.emplace("appearance", "system");
    o.emplace("port", 9090);
    o.emplace("autoStart", false);
    return o;
  }
  // A context and nothing back.
  base::Status Reset(const base::Context&) { return base::Ok(); }
  // A record in, a list of 20 rows back.
  std::vector<std::string> Save(Query q) {
    return std::vector<std::string>(20, q.search + "/" + std::to_string(q.limit));
  }
};

void BM_DispatchNoArguments(benchmark::State& state) {
  Bench svc;
  Dispatcher d;
  (void)d.Register(svc);
  const json::Array args;
  const uint32_t id = MethodId("SettingsService", "Get");
  for (auto _ : state) {
    auto r = d.Call(base::Context::Background(), id, args);
    std::string out = json::Write(*r, json::Indent::kNone);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DispatchNoArguments);

// The whole road inside the back end: parse the page's message, dispatch, encode the reply.
void BM_DispatchMessageWithRecord(benchmark::State& state) {
  Bench svc;
  Dispatcher d;
  (void)d.Register(svc);
  const std::string message = R"({"t":"call","c":17,"m":)" +
                              std::to_string(MethodId("SettingsService", "Save")) +
                              R"(,"a":[{"search":"users","methods":["GET","POST"],"limit":200}]})";
  for (auto _ : state) {
    auto in = protocol::Parse(message);
    auto r = d.Call(base::Context::Background(), in->method, in->args);
    std::string reply = protocol::Reply(in->key, r);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_DispatchMessageWithRecord);

// Calls one after another over a real WebSocket on 127.0.0.1, through the call pool.
void BM_WebSocketCalls(benchmark::State& state) {
  Bench svc;
  Dispatcher d;
  (void)d.Register(svc);
  CallPool pool;
  harness::ServerOptions options;
  options.token = "bench";
  options.dispatcher = &d;
  options.pool = &pool;
  auto server = harness::Server::Start(options);
  if (!server) {
    state.SkipWithError(server.error().Text().c_str());
    return;
  }
  harness::BridgeUrl url{"127.0.0.1", (*server)->port(), "/bridge?token=bench"};
  auto client = harness::Client::Connect(url);
  if (!client) {
    state.SkipWithError(client.error().Text().c_str());
    return;
  }
  const uint32_t id = MethodId("SettingsService", "Get");
  for (auto _ : state) {
    auto r = (*client)->Call(id, {});
    if (!r) state.SkipWithError(r.error().Text().c_str());
  }
  state.SetItemsProcessed(state.iterations());
  client->reset();
  (*server)->Stop();
  pool.Shutdown();
}
BENCHMARK(BM_WebSocketCalls)->UseRealTime();

}  // namespace
}  // namespace vantrell::api
