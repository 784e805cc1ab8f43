// The API client's saved requests through the client service, as the page asks for them
// (the bridge's own cost is measured by call_latency_bench and bridge_bench): every call
// includes writing its reply as the bridge's JSON text.
//
//   BM_Tree                the collection tree of 2,000 requests in 50 folders
//   BM_GetRequestIndexed   one saved request of those 2,000, found through the index
//   BM_SaveBranch/N        a captured branch of N endpoints (2N proxy exchanges) saved
//                          as N requests in up to 25 folders (100 and 500); the folder is
//                          removed between runs, untimed
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_home.h"
#include "internal/api/body_uploads.h"
#include "internal/api/client_service.h"
#include "internal/app/client_scenarios.h"
#include "internal/app/runtime.h"
#include "internal/app/session.h"
#include "internal/base/crypto.h"
#include "internal/base/syserr.h"
#include "internal/platform/storage/vault/collections.h"
#include "internal/platform/storage/vault/files.h"

namespace vantrell {
namespace {

namespace apiclient = domain::apiclient;
namespace json = base::json;
namespace traffic = domain::traffic;
namespace vault = platform::storage::vault;

constexpr int kFolders = 50;
constexpr int kPerFolder = 40;

// A runtime with the real client scenarios and one open workspace in a temporary home.
struct Client {
  Client() {
    app::RuntimeOptions options;
    options.controllers.client = app::ClientScenariosFactory();
    auto booted = app::Runtime::Bootstrap(false, std::move(options),
                                          [this](std::string_view n) { return home.Env(n); });
    if (!booted) std::abort();
    rt = *booted;
    if (!rt->OpenWorkspace(ctx, home.Folder("ws"))) std::abort();
    service = std::make_unique<api::ClientService>(*rt, std::make_shared<api::BodyUploads>());
  }
  ~Client() {
    service.reset();
    (void)rt->Close();
  }
  std::shared_ptr<app::Session> Session() const { return *rt->Session(); }

  bench::Home home;
  base::Context ctx = base::Context::Background();
  std::shared_ptr<app::Runtime> rt;
  std::unique_ptr<api::ClientService> service;
};

// A saved request as users keep them: a few query pairs and headers, a bearer token and a
// small JSON body.
apiclient::Request Saved(int folder, int i) {
  apiclient::Request r;
  r.id = base::NewUuid();
  r.name = "Получить элемент " + std::to_string(i);
  r.method = i % 3 == 0 ? "POST" : "GET";
  r.url = "{{base}}/v1/area" + std::to_string(folder) + "/items/" + std::to_string(i);
  r.query = {{"page", "1", true, ""}, {"limit", "50", true, "размер страницы"}};
  r.headers = {{"Accept", "application/json", true, ""}, {"X-Trace", "{{$guid}}", true, ""}};
  r.body = {"json", R"({"name": "item", "tags": ["a", "b"], "count": 3})", {}};
  r.auth.type = "bearer";
  r.auth.token = "{{token}}";
  r.settings = {apiclient::kDefaultTimeoutMs, true, false};
  return r;
}

// Writes 2,000 request files into 50 folders, named as the store names them; gives their
// identifiers. The files are written directly: a save of a new request rescans the whole
// collection first (its index misses), so 2,000 saves would read about two million files.
std::vector<std::string> FillCollections(Client& c) {
  const std::string root = c.Session()->Stores().collections->Root();
  std::vector<std::string> ids;
  for (int f = 0; f < kFolders; ++f) {
    const std::string folder = root + "/" + vault::Slugify("Раздел " + std::to_string(f));
    if (!base::MkdirAll(folder, 0755)) std::abort();
    for (int i = 0; i < kPerFolder; ++i) {
      apiclient::Request r = Saved(f, f * kPerFolder + i).Normalize();
      const std::string path =
          folder + "/" + vault::Slugify(r.name) + std::string(vault::kRequestSuffix);
      if (!vault::WriteJSON(path, apiclient::ToJson(r))) std::abort();
      ids.push_back(r.id);
    }
  }
  return ids;
}

void BM_Tree(benchmark::State& state) {
  Client c;
  FillCollections(c);
  for (auto _ : state) {
    auto tree = c.service->Tree(c.ctx);
    if (!tree) {
      state.SkipWithError(tree.error().Text().c_str());
      break;
    }
    std::string reply = json::Write(api::ToJson(*tree), json::Indent::kNone);
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations() * kFolders * kPerFolder);
}
BENCHMARK(BM_Tree)->Unit(benchmark::kMillisecond);

void BM_GetRequestIndexed(benchmark::State& state) {
  Client c;
  const std::vector<std::string> ids = FillCollections(c);
  if (!c.service->Tree(c.ctx)) std::abort();  // the index, as the page's first listing builds it
  size_t next = 0;
  for (auto _ : state) {
    auto r = c.service->GetRequest(c.ctx, ids[next]);
    next = (next + 7) % ids.size();
    if (!r) {
      state.SkipWithError(r.error().Text().c_str());
      break;
    }
    std::string reply = json::Write(api::ToJson(*r), json::Indent::kNone);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_GetRequestIndexed)->Unit(benchmark::kMicrosecond);

// A captured GET of one endpoint, as the proxy stores it.
traffic::Exchange Captured(int endpoint, int repeat) {
  traffic::Exchange e;
  e.id = base::NewUuid();
  e.origin = std::string(traffic::kOriginProxy);
  e.scheme = "http";
  e.state = "completed";
  e.request.method = endpoint % 4 == 0 ? "POST" : "GET";
  e.request.url =
      traffic::Url{"http", "api.example.test:8080",
                   "/v1/res" + std::to_string(endpoint % 25) + "/item" + std::to_string(endpoint),
                   "page=" + std::to_string(repeat)};
  e.request.proto = "HTTP/1.1";
  e.request.headers = {{"Accept", {"application/json"}},
                       {"Content-Type", {"application/json"}},
                       {"User-Agent", {"bench/1.0"}},
                       {"X-Request-Id", {e.id}}};
  if (e.request.method == "POST") {
    e.request.body.size = 24;
    e.request.body.storage = "inline";
    e.request.body.inline_bytes = R"({"name":"item","n":1234})";
    e.request.body.media_type.kind = std::string(traffic::kKindJson);
  }
  traffic::Response r;
  r.status_code = 200;
  r.proto = "HTTP/1.1";
  r.headers = {{"Content-Type", {"application/json"}}};
  r.body.size = 64;
  r.body.storage = "inline";
  r.body.inline_bytes = std::string(64, 'x');
  r.body.media_type.kind = std::string(traffic::kKindJson);
  e.response = r;
  e.started_at = base::Time::Now();
  return e;
}

void BM_SaveBranch(benchmark::State& state) {
  const int endpoints = static_cast<int>(state.range(0));
  Client c;
  std::vector<traffic::Exchange> batch;
  for (int repeat = 0; repeat < 2; ++repeat) {
    for (int i = 0; i < endpoints; ++i) batch.push_back(Captured(i, repeat));
  }
  if (!c.Session()->Exchanges()->SaveBatch(c.ctx, batch)) std::abort();
  for (auto _ : state) {
    auto imported = c.service->SaveBranch(c.ctx, "api.example.test:8080", "/v1");
    if (!imported || imported->created != endpoints) {
      state.SkipWithError(imported ? "not every endpoint was saved"
                                   : imported.error().Text().c_str());
      break;
    }
    std::string reply = json::Write(api::ToJson(*imported), json::Indent::kNone);
    benchmark::DoNotOptimize(reply);
    state.PauseTiming();
    if (!c.service->DeleteFolder(c.ctx, imported->folder_path)) std::abort();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * endpoints);
}
BENCHMARK(BM_SaveBranch)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrell
