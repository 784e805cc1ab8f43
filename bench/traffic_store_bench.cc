// The traffic store at workspace scale: a database of 500,000 proxy and 20,000 client
// exchanges (about 1 KB of headers and 2 KB of JSON body on each side), generated once per
// run into a temporary folder. VT_BENCH_EXCHANGES overrides the size for quick runs;
// VT_BENCH_KEEP=<folder> generates into that folder and leaves the database there, and a
// later run with the same folder reuses it (work on a copy: the prune benchmark deletes).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/traffic_store_ceiling.h"
#include "internal/app/retention.h"
#include "internal/app/traffic_store.h"
#include "internal/base/context.h"
#include "internal/base/crypto.h"
#include "internal/base/time.h"
#include "internal/domain/traffic/repository.h"
#include "internal/platform/storage/sqlite/exchange_repository.h"
#include "internal/platform/storage/sqlite/search.h"
#include "internal/platform/storage/sqlite/sqlite.h"

namespace {

namespace traffic = vantrell::domain::traffic;
namespace sqlite = vantrell::platform::storage::sqlite;
using vantrell::base::Context;
using vantrell::base::Time;

constexpr const char* kRareWord = "quokkarium";

// A small vocabulary with a skewed distribution: a few words are everywhere, most are rare.
class Words {
 public:
  Words() {
    static const char* syll[] = {"ka", "lo", "mi", "ne", "ru", "ta", "vo", "zi", "pe", "du",
                                 "sa", "fi", "go", "ha", "ju", "be", "xo", "we", "ci", "ly"};
    for (int i = 0; i < 8000; ++i) {
      std::string w;
      int n = 2 + i % 3;
      int x = i * 7919 + 13;
      for (int k = 0; k < n; ++k, x /= 20) w += syll[x % 20];
      words_.push_back(w + std::to_string(i % 97));
    }
  }
  const std::string& Pick(std::mt19937_64& rng) {
    // Roughly Zipf: squares of a uniform draw favour low indexes.
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return words_[static_cast<size_t>(u * u * u * static_cast<double>(words_.size() - 1))];
  }

 private:
  std::vector<std::string> words_;
};

std::string JsonBody(std::mt19937_64& rng, Words& words, size_t size, bool rare) {
  std::string s = "{\"id\":" + std::to_string(rng() % 1000000) + ",\"status\":\"ok\",\"items\":[";
  bool first = true;
  while (s.size() < size) {
    if (!first) s += ",";
    first = false;
    s += "{\"name\":\"" + words.Pick(rng) + " " + words.Pick(rng) +
         "\",\"value\":" + std::to_string(rng() % 100000) + ",\"tag\":\"" + words.Pick(rng) + "\"}";
  }
  if (rare) s += ",{\"name\":\"" + std::string(kRareWord) + "\"}";
  s += "]}";
  return s;
}

traffic::Body JsonOf(std::string bytes) {
  traffic::Body b;
  b.size = static_cast<int64_t>(bytes.size());
  b.storage = "inline";
  b.media_type = {"application/json", "utf-8", "json"};
  b.inline_bytes = std::move(bytes);
  return b;
}

// The size of each generated body; VT_BENCH_BODY_BYTES sets it (2,048).
size_t BodyBytes() {
  static const size_t bytes = [] {
    const char* env = std::getenv("VT_BENCH_BODY_BYTES");
    return env != nullptr ? static_cast<size_t>(std::atoll(env)) : size_t{2048};
  }();
  return bytes;
}

traffic::Exchange MakeExchange(std::mt19937_64& rng, Words& words, int64_t i, Time at) {
  static const char* methods[] = {"GET", "GET",  "GET",   "GET",  "GET",    "GET", "GET",
                                  "GET", "POST", "POST",  "POST", "DELETE", "PUT", "GET",
                                  "GET", "GET",  "PATCH", "GET",  "GET",    "POST"};
  traffic::Exchange e;
  e.id = vantrell::base::NewUuid();
  e.origin = i % 26 == 25 ? "client" : "proxy";
  e.scheme = "https";
  e.state = "completed";
  e.client.address = "127.0.0.1:" + std::to_string(40000 + i % 20000);
  e.request.method = methods[rng() % 20];
  int host = static_cast<int>(rng() % 100);
  int path = static_cast<int>(rng() % 20);
  e.request.url =
      traffic::Url{"https", "svc" + std::to_string(host) + ".example.com",
                   "/api/v1/resource" + std::to_string(path), "page=" + std::to_string(rng() % 50)};
  e.request.proto = "HTTP/1.1";
  auto& rh = e.request.headers;
  rh["Accept"] = {"application/json, text/plain, */*"};
  rh["Accept-Encoding"] = {"gzip, deflate, br"};
  rh["Accept-Language"] = {"ru-RU,ru;q=0.9,en-US;q=0.8,en;q=0.7"};
  rh["Authorization"] = {"Bearer " + vantrell::base::HexEncode(vantrell::base::RandomBytes(60))};
  rh["Content-Type"] = {"application/json"};
  rh["Cookie"] = {"session=" + vantrell::base::HexEncode(vantrell::base::RandomBytes(80)) +
                  "; theme=dark; lang=ru"};
  rh["User-Agent"] = {
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/126.0.0.0 Safari/537.36"};
  rh["X-Request-Id"] = {vantrell::base::NewUuid()};
  rh["X-Trace"] = {words.Pick(rng) + "-" + words.Pick(rng) + "-" + std::to_string(i)};
  bool rare = i % 100000 == 77777;
  e.request.body = JsonOf(JsonBody(rng, words, BodyBytes(), false));
  e.response.emplace();
  int roll = static_cast<int>(rng() % 100);
  e.response->status_code = roll < 85 ? 200 : roll < 90 ? 304 : roll < 96 ? 404 : 500;
  e.response->proto = "HTTP/1.1";
  auto& sh = e.response->headers;
  sh["Cache-Control"] = {"no-cache, no-store, must-revalidate"};
  sh["Content-Type"] = {"application/json; charset=utf-8"};
  sh["Date"] = {"Wed, 01 May 2024 10:00:00 GMT"};
  sh["Etag"] = {"\"" + vantrell::base::HexEncode(vantrell::base::RandomBytes(16)) + "\""};
  sh["Server"] = {"nginx/1.25.3"};
  sh["Set-Cookie"] = {"session=" + vantrell::base::HexEncode(vantrell::base::RandomBytes(80)) +
                      "; Path=/; HttpOnly; Secure; SameSite=Lax"};
  sh["Strict-Transport-Security"] = {"max-age=63072000; includeSubDomains; preload"};
  sh["X-Frame-Options"] = {"DENY"};
  sh["X-Upstream"] = {words.Pick(rng) + " " + words.Pick(rng)};
  e.response->body = JsonOf(JsonBody(rng, words, BodyBytes(), rare));
  e.started_at = at;
  e.timing.time_to_first_byte = std::chrono::microseconds(rng() % 200000);
  e.timing.total = e.timing.time_to_first_byte + std::chrono::microseconds(rng() % 50000);
  return e;
}

// ---------------------------------------------------------------- the C ceiling

// The row insert of the store, for the C program.
constexpr const char* kCeilingInsert =
    "INSERT INTO exchanges (id, sequence, origin, scheme, state, client_address, method, host, "
    "path, status_code, status_class, request_proto, request_headers, request_body, "
    "request_body_size, request_media_type, request_media_kind, request_truncated, "
    "response_proto, response_headers, response_body, response_body_size, "
    "response_media_type, response_media_kind, response_truncated, failure_stage, "
    "failure_message, started_at, dns_ms, connect_ms, tls_ms, ttfb_ms, total_ms, mock_id, "
    "mock_name, request_body_ref, response_body_ref, intervention) VALUES (?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?) ON CONFLICT (id) DO NOTHING";

// The values of one exchange as the store writes them, kept alive for the C program.
struct CeilingRow {
  std::vector<std::string> texts;  // owns every text and blob
  std::vector<vt_ceiling_value> values;
  std::string document;
};

CeilingRow ToCeilingRow(const traffic::Exchange& e) {
  CeilingRow row;
  row.texts.reserve(40);
  auto text = [&](std::string v, int kind = VT_CEILING_TEXT) {
    row.texts.push_back(std::move(v));
    row.values.push_back({kind, 0, 0, nullptr, 0});
  };
  auto integer = [&](int64_t v) { row.values.push_back({VT_CEILING_INT, v, 0, nullptr, 0}); };
  auto real = [&](std::chrono::nanoseconds d) {
    row.values.push_back({VT_CEILING_REAL, 0, traffic::ToMs(d), nullptr, 0});
  };
  const traffic::Response* resp = e.response ? &*e.response : nullptr;
  text(e.id);
  text(e.origin);
  text(e.scheme);
  text(e.state);
  text(e.client.address);
  text(e.request.method);
  text(e.Host());
  text(e.Path());
  integer(e.StatusCode());
  text(e.StatusClass());
  text(e.request.proto);
  text(sqlite::EncodeHeader(e.request.headers));
  text(e.request.body.inline_bytes, VT_CEILING_BLOB);
  integer(e.request.body.size);
  text(e.request.body.media_type.essence);
  text(e.request.body.media_type.kind);
  integer(e.request.truncated);
  text(resp ? resp->proto : "");
  text(resp ? sqlite::EncodeHeader(resp->headers) : "{}");
  text(resp ? resp->body.inline_bytes : "", VT_CEILING_BLOB);
  integer(resp ? resp->body.size : 0);
  text(resp ? resp->body.media_type.essence : "");
  text(resp ? resp->body.media_type.kind : "empty");
  integer(resp && resp->truncated);
  if (e.failure) {
    text(e.failure->stage);
    text(e.failure->message);
  } else {
    row.values.push_back({VT_CEILING_NULL, 0, 0, nullptr, 0});
    row.values.push_back({VT_CEILING_NULL, 0, 0, nullptr, 0});
  }
  text(sqlite::FormatStoredTime(e.started_at));
  real(e.timing.dns);
  real(e.timing.connect);
  real(e.timing.tls);
  real(e.timing.time_to_first_byte);
  real(e.timing.total);
  text(e.mock.id);
  text(e.mock.name);
  text(e.request.body.ref);
  text(resp ? resp->body.ref : "");
  text(e.intervention);
  // Point the texts at their strings now that the vector no longer grows.
  size_t t = 0;
  for (auto& v : row.values) {
    if (v.kind == VT_CEILING_TEXT || v.kind == VT_CEILING_BLOB) {
      v.p = row.texts[t].data();
      v.n = row.texts[t].size();
      ++t;
    }
  }
  row.document = sqlite::SearchDocument(e);
  return row;
}

// The schema of a new workspace database: every embedded migration in order, or those up
// to VT_BENCH_CEILING_MIGRATIONS (a version) to see what later ones cost.
std::string WorkspaceSchema() {
  std::vector<sqlite::MigrationFile> files(sqlite::EmbeddedMigrations().begin(),
                                           sqlite::EmbeddedMigrations().end());
  std::sort(files.begin(), files.end());
  int64_t up_to = INT64_MAX;
  if (const char* env = std::getenv("VT_BENCH_CEILING_MIGRATIONS")) up_to = std::atoll(env);
  std::string schema;
  for (const auto& [name, script] : files) {
    if (std::atoll(std::string(name).c_str()) > up_to) continue;
    schema.append(script).append(";\n");
  }
  return schema;
}

// The same exchanges stored from empty three ways in one run: by the C program with the
// full-text index, by it without the index, and by SaveBatch. VT_BENCH_CEILING_EXCHANGES
// sets how many (20,000).
void BM_CeilingAndSaveBatchFromEmpty(benchmark::State& state) {
  int64_t n = 20000;
  if (const char* env = std::getenv("VT_BENCH_CEILING_EXCHANGES")) n = std::atoll(env);
  std::mt19937_64 rng{7};
  Words words;
  std::vector<traffic::Exchange> exchanges;
  Time at = Time::NowUtc();
  for (int64_t i = 0; i < n; ++i) {
    exchanges.push_back(MakeExchange(rng, words, i, at.Add(std::chrono::milliseconds(i))));
  }
  std::vector<CeilingRow> rows;
  for (const auto& e : exchanges) rows.push_back(ToCeilingRow(e));
  std::vector<vt_ceiling_row> c_rows;
  for (const auto& r : rows) {
    c_rows.push_back(
        {r.values.data(), static_cast<int>(r.values.size()), r.document.data(), r.document.size()});
  }
  const std::string schema = WorkspaceSchema();
  char tmpl[] = "/tmp/vt-ceiling-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  double with_index = 0, rows_only = 0, save_batch = 0;
  for (auto _ : state) {
    with_index = vt_store_ceiling((dir + "/index.db").c_str(), &sqlite::AddTimeFunction, schema.c_str(), kCeilingInsert,
                                  c_rows.data(), c_rows.size(), 64, 1);
    rows_only = vt_store_ceiling((dir + "/rows.db").c_str(), &sqlite::AddTimeFunction, schema.c_str(), kCeilingInsert,
                                 c_rows.data(), c_rows.size(), 64, 0);
    auto db = sqlite::Database::Open(Context::Background(),
                                     sqlite::DefaultOptions(dir + "/repository.db"));
    if (!db) {
      state.SkipWithError(db.error().Text().c_str());
      break;
    }
    sqlite::ExchangeRepository repo(**db);
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < exchanges.size(); i += 64) {
      std::vector<traffic::Exchange> batch(
          exchanges.begin() + static_cast<long>(i),
          exchanges.begin() + static_cast<long>(std::min(exchanges.size(), i + 64)));
      if (!repo.SaveBatch(Context::Background(), batch)) {
        state.SkipWithError("save");
        break;
      }
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    save_batch = static_cast<double>(n) / secs;
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  state.counters["c_ceiling_per_s"] = with_index;
  state.counters["c_rows_only_per_s"] = rows_only;
  state.counters["save_batch_per_s"] = save_batch;
  state.counters["save_batch_of_ceiling"] = with_index > 0 ? save_batch / with_index : 0;
}
BENCHMARK(BM_CeilingAndSaveBatchFromEmpty)->Unit(benchmark::kSecond)->Iterations(1);

// ---------------------------------------------------------------- the store at scale

struct Store {
  std::string dir;
  std::unique_ptr<sqlite::Database> db;
  std::unique_ptr<sqlite::ExchangeRepository> repo;
  std::vector<std::string> ids;  // a sample of stored identifiers
  int64_t total = 0;
  std::mt19937_64 rng{42};
  Words words;
  int64_t next = 0;
  Time start;
};

Store& TheStore() {
  static Store* store = [] {
    auto* s = new Store();
    bool reuse = false;
    if (const char* keep = std::getenv("VT_BENCH_KEEP")) {
      s->dir = keep;
      std::system(("mkdir -p '" + s->dir + "'").c_str());
      reuse = ::access((s->dir + "/workspace.db").c_str(), F_OK) == 0;
    } else {
      char tmpl[] = "/tmp/vt-traffic-bench-XXXXXX";
      s->dir = ::mkdtemp(tmpl);
      std::atexit([] { std::system(("rm -rf '" + TheStore().dir + "'").c_str()); });
    }
    auto options = sqlite::DefaultOptions(s->dir + "/workspace.db");
    // VT_BENCH_INDEX_BEHIND=0: no indexer thread, so that the saves show the rate of their
    // rows alone (their documents are left to the next open; searches read the rows).
    if (const char* env = std::getenv("VT_BENCH_INDEX_BEHIND")) {
      options.index_behind = std::atoi(env) != 0;
    }
    auto db = sqlite::Database::Open(Context::Background(), options);
    if (!db) {
      fprintf(stderr, "open: %s\n", db.error().Text().c_str());
      std::abort();
    }
    s->db = std::move(*db);
    s->repo = std::make_unique<sqlite::ExchangeRepository>(*s->db);
    if (reuse) {
      traffic::Filter all;
      all.limit = 1000;
      // Sample identifiers from pages spread over the store.
      for (int64_t before = 0; s->ids.size() < 2000;) {
        all.before_sequence = before;
        auto page = s->repo->List(Context::Background(), all);
        if (!page || page->empty()) break;
        for (size_t k = 0; k < page->size(); k += 97) s->ids.push_back((*page)[k].id);
        before = page->back().sequence - 2000;
        if (before <= 1) break;
      }
      s->total = s->repo->Count(Context::Background(), "").value_or(0);
      s->next = s->total + 1000000;
      fprintf(stderr, "reusing %lld exchanges in %s\n", static_cast<long long>(s->total),
              s->dir.c_str());
      return s;
    }
    int64_t n = 520000;
    if (const char* env = std::getenv("VT_BENCH_EXCHANGES")) n = std::atoll(env);
    // Start times over the last 14 days, with fractions of every length.
    s->start = Time::NowUtc().Add(-std::chrono::hours(24 * 14));
    const auto step =
        std::chrono::nanoseconds(std::chrono::hours(24 * 14)) / std::max<int64_t>(n, 1);
    auto t0 = std::chrono::steady_clock::now();
    std::vector<traffic::Exchange> batch;
    for (int64_t i = 0; i < n; ++i) {
      Time at = s->start.Add(step * i + std::chrono::nanoseconds(s->rng() % 1000 * 1000000));
      batch.push_back(MakeExchange(s->rng, s->words, i, at));
      if (i % 997 == 0) s->ids.push_back(batch.back().id);
      if (batch.size() == 1000 || i == n - 1) {
        auto r = s->repo->SaveBatch(Context::Background(), batch);
        if (!r) {
          fprintf(stderr, "save: %s\n", r.error().Text().c_str());
          std::abort();
        }
        batch.clear();
      }
    }
    s->next = n;
    s->total = n;
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The documents of the generated exchanges are written behind the saves: the timed runs
    // start from a store whose every exchange is indexed, as a store that stood a while is.
    (void)s->db->WaitIndexed(std::chrono::minutes(10));
    auto bytes = s->repo->StorageBytes(Context::Background());
    fprintf(stderr, "generated %lld exchanges in %.1f s (%.0f/s), database %.2f GB\n",
            static_cast<long long>(n), secs, static_cast<double>(n) / secs,
            static_cast<double>(bytes.value_or(0)) / 1e9);
    return s;
  }();
  return *store;
}

void Check(bool ok, const std::string& what) {
  if (!ok) {
    fprintf(stderr, "%s\n", what.c_str());
    std::abort();
  }
}

void BM_SaveBatch64(benchmark::State& state) {
  Store& s = TheStore();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<traffic::Exchange> batch;
    for (int i = 0; i < 64; ++i) {
      batch.push_back(MakeExchange(s.rng, s.words, s.next++, Time::NowUtc()));
    }
    state.ResumeTiming();
    auto r = s.repo->SaveBatch(Context::Background(), batch);
    Check(r.has_value(), "save");
  }
  state.SetItemsProcessed(state.iterations() * 64);
  // How long after the burst the last of its documents is written (searches read the rows
  // that have none yet meanwhile).
  auto t0 = std::chrono::steady_clock::now();
  if (s.db->WaitIndexed(std::chrono::minutes(5))) {
    state.counters["indexed_after_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
}
BENCHMARK(BM_SaveBatch64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

void RunList(benchmark::State& state, traffic::Filter f) {
  Store& s = TheStore();
  size_t rows = 0;
  for (auto _ : state) {
    auto r = s.repo->List(Context::Background(), f);
    Check(r.has_value(), "list");
    auto c = s.repo->Count(Context::Background(), "proxy");
    Check(c.has_value(), "count");
    rows = r->size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_ListFirstPage(benchmark::State& state) {
  traffic::Filter f;
  f.origin = "proxy";
  f.limit = 300;
  RunList(state, f);
}
BENCHMARK(BM_ListFirstPage)->Unit(benchmark::kMillisecond);

void BM_ListDeepPage(benchmark::State& state) {
  traffic::Filter f;
  f.origin = "proxy";
  f.limit = 300;
  f.before_sequence = TheStore().total / 2;
  RunList(state, f);
}
BENCHMARK(BM_ListDeepPage)->Unit(benchmark::kMillisecond);

void BM_ListFiltered(benchmark::State& state) {
  traffic::Filter f;  // about 5 % of the exchanges
  f.origin = "proxy";
  f.limit = 300;
  f.methods = {"POST", "DELETE", "PUT"};
  f.status_classes = {"client-error", "server-error"};
  RunList(state, f);
}
BENCHMARK(BM_ListFiltered)->Unit(benchmark::kMillisecond);

void BM_SearchCommon(benchmark::State& state) {
  traffic::Filter f;
  f.origin = "proxy";
  f.limit = 300;
  f.search = "nginx";
  RunList(state, f);
}
BENCHMARK(BM_SearchCommon)->Unit(benchmark::kMillisecond);

void BM_SearchRare(benchmark::State& state) {
  traffic::Filter f;
  f.origin = "proxy";
  f.limit = 300;
  f.search = kRareWord;
  RunList(state, f);
}
BENCHMARK(BM_SearchRare)->Unit(benchmark::kMillisecond);

void BM_SearchTwoLetterPrefix(benchmark::State& state) {
  traffic::Filter f;
  f.origin = "proxy";
  f.limit = 300;
  f.search = "zi";
  RunList(state, f);
}
BENCHMARK(BM_SearchTwoLetterPrefix)->Unit(benchmark::kMillisecond);

void BM_Endpoints(benchmark::State& state) {
  Store& s = TheStore();
  traffic::Filter f;
  f.origin = "proxy";
  if (state.range(0) == 1) f.host = "svc7.example.com";
  size_t groups = 0;
  for (auto _ : state) {
    auto r = s.repo->Endpoints(Context::Background(), f);
    Check(r.has_value(), "endpoints");
    groups = r->size();
  }
  state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_Endpoints)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The total of the list: the proxy exchanges, read from the counters kept by triggers.
void BM_CountProxy(benchmark::State& state) {
  Store& s = TheStore();
  for (auto _ : state) {
    auto c = s.repo->Count(Context::Background(), "proxy");
    Check(c.has_value(), "count");
  }
}
BENCHMARK(BM_CountProxy)->Unit(benchmark::kMicrosecond);

void BM_Get(benchmark::State& state) {
  Store& s = TheStore();
  size_t i = 0;
  for (auto _ : state) {
    auto r = s.repo->Get(Context::Background(), s.ids[i++ % s.ids.size()]);
    Check(r.has_value(), "get");
  }
}
BENCHMARK(BM_Get)->Unit(benchmark::kMicrosecond);

// Percentiles of a list of times in milliseconds.
struct Spread {
  double p50 = 0, p95 = 0, max = 0;
};
Spread SpreadOf(std::vector<double> ms) {
  Spread s;
  if (ms.empty()) return s;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
  s.p50 = at(0.5);
  s.p95 = at(0.95);
  s.max = ms.back();
  return s;
}

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Searches while another thread saves batches of 64 as fast as the store takes them (the
// traffic monitor's batches at the store's full rate, the indexer writing documents behind
// them). Each batch carries a word of its own; a probe searches for the word of the batch
// saved last and reports how long after its commit the search found it.
// VT_BENCH_RECORD_SECONDS sets the length (10 s).
void BM_SearchWhileRecording(benchmark::State& state) {
  Store& s = TheStore();
  double seconds = 10;
  if (const char* env = std::getenv("VT_BENCH_RECORD_SECONDS")) seconds = std::atof(env);
  // A pool of exchanges made once: generating them would slow the saver down.
  std::vector<traffic::Exchange> pool;
  for (int i = 0; i < 64 * 32; ++i) pool.push_back(MakeExchange(s.rng, s.words, s.next++, Time::NowUtc()));
  for (auto _ : state) {
    std::atomic<bool> running{true};
    std::atomic<int64_t> saved{0};
    std::mutex mu;
    int64_t last_batch = -1;
    std::chrono::steady_clock::time_point last_commit;
    std::thread saver([&] {
      for (int64_t b = 0; running.load(); ++b) {
        std::vector<traffic::Exchange> batch(pool.begin() + (b % 32) * 64,
                                             pool.begin() + (b % 32 + 1) * 64);
        for (auto& e : batch) e.id = vantrell::base::NewUuid();
        batch[0].request.headers["X-Batch"] = {"batchmark" + std::to_string(b) + "x"};
        auto r = s.repo->SaveBatch(Context::Background(), batch);
        Check(r.has_value(), "save while searching");
        saved += 64;
        std::lock_guard l(mu);
        last_batch = b;
        last_commit = std::chrono::steady_clock::now();
      }
    });
    std::vector<double> common, rare, fresh, visible;
    const auto t0 = std::chrono::steady_clock::now();
    const auto until = t0 + std::chrono::duration<double>(seconds);
    traffic::Filter f;
    f.origin = "proxy";
    f.limit = 300;
    while (std::chrono::steady_clock::now() < until) {
      auto run = [&](const std::string& text, std::vector<double>& into) {
        f.search = text;
        auto q0 = std::chrono::steady_clock::now();
        auto r = s.repo->List(Context::Background(), f);
        Check(r.has_value(), "search while recording");
        into.push_back(MsSince(q0));
        return r->size();
      };
      run("nginx", common);
      run(kRareWord, rare);
      int64_t b;
      std::chrono::steady_clock::time_point committed;
      {
        std::lock_guard l(mu);
        b = last_batch;
        committed = last_commit;
      }
      if (b >= 0) {
        const size_t found = run("batchmark" + std::to_string(b) + "x", fresh);
        if (found > 0) visible.push_back(MsSince(committed));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    running = false;
    saver.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    s.total += saved.load();
    const Spread c = SpreadOf(common), r = SpreadOf(rare), n = SpreadOf(fresh), v = SpreadOf(visible);
    state.counters["saved_per_s"] = static_cast<double>(saved.load()) / elapsed;
    state.counters["common_p50_ms"] = c.p50;
    state.counters["common_p95_ms"] = c.p95;
    state.counters["common_max_ms"] = c.max;
    state.counters["rare_p95_ms"] = r.p95;
    state.counters["rare_max_ms"] = r.max;
    state.counters["newest_p95_ms"] = n.p95;
    state.counters["newest_max_ms"] = n.max;
    // From a batch's commit to a search that listed it, and how many probes missed it.
    state.counters["found_after_max_ms"] = v.max;
    state.counters["newest_missed"] = static_cast<double>(fresh.size() - visible.size());
  }
}
BENCHMARK(BM_SearchWhileRecording)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Closes the store's database and opens it again with the given settings.
void Reopen(Store& s, sqlite::Options options) {
  s.repo.reset();
  s.db.reset();
  auto db = sqlite::Database::Open(Context::Background(), std::move(options));
  if (!db) {
    fprintf(stderr, "reopen: %s\n", db.error().Text().c_str());
    std::abort();
  }
  s.db = std::move(*db);
  s.repo = std::make_unique<sqlite::ExchangeRepository>(*s.db);
}

// A store whose newest Arg exchanges have no search documents (as a run that ended before
// its indexer caught up leaves it; an older program left far more), opened again: how long
// the open takes and how long the first searches after it take.
void BM_SearchAfterReopenBehind(benchmark::State& state) {
  Store& s = TheStore();
  const int64_t behind = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    // Forget the documents of the newest rows, as if the indexer had never reached them.
    auto st = s.db->WithTransaction(Context::Background(), [&](sqlite::Conn& c) -> vantrell::base::Status {
      VT_ASSIGN_OR_RETURN(sqlite::Stmt top, c.Prepare("SELECT max(sequence) FROM exchanges"));
      VT_ASSIGN_OR_RETURN(bool row, top.Step());
      const int64_t from = (row ? top.Int(0) : 0) - behind;
      VT_ASSIGN_OR_RETURN(sqlite::Stmt forget,
                          c.Prepare("DELETE FROM exchange_search WHERE rowid > ?1"));
      forget.Bind(1, from);
      VT_RETURN_IF_ERROR(forget.Exec());
      VT_ASSIGN_OR_RETURN(sqlite::Stmt literal,
                          c.Prepare("INSERT INTO exchange_literal (exchange_literal, rowid, host, "
                                    "path) SELECT 'delete', sequence, lower(host), lower(path) "
                                    "FROM exchanges WHERE sequence > ?1"));
      literal.Bind(1, from);
      VT_RETURN_IF_ERROR(literal.Exec());
      VT_ASSIGN_OR_RETURN(sqlite::Stmt mark,
                          c.Prepare("UPDATE exchange_index_state SET indexed = ?1 WHERE id = 1"));
      mark.Bind(1, from);
      return mark.Exec();
    });
    Check(st.has_value(), "forget documents");
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    Reopen(s, sqlite::DefaultOptions(s.dir + "/workspace.db"));
    const double open_ms = MsSince(t0);
    traffic::Filter f;
    f.origin = "proxy";
    f.limit = 300;
    std::vector<double> first;
    for (const char* text : {"nginx", kRareWord, "svc7", "zi"}) {
      f.search = text;
      auto q0 = std::chrono::steady_clock::now();
      Check(s.repo->List(Context::Background(), f).has_value(), "search after reopen");
      first.push_back(MsSince(q0));
    }
    state.counters["open_ms"] = open_ms;
    state.counters["common_ms"] = first[0];
    state.counters["rare_ms"] = first[1];
    state.counters["host_ms"] = first[2];
    state.counters["two_letters_ms"] = first[3];
  }
}
BENCHMARK(BM_SearchAfterReopenBehind)
    ->Arg(2000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// Last: it deletes from the head of the store.
void BM_PruneOldest10000(benchmark::State& state) {
  Store& s = TheStore();
  for (auto _ : state) {
    auto r = s.repo->PruneOldest(Context::Background(), 10000);
    Check(r.status.has_value() && r.pruned.count == 10000, "prune");
  }
}
BENCHMARK(BM_PruneOldest10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

namespace {

// Retention on the whole generated store (every exchange but the few saved by the benchmarks
// above is older than the cut-off) while another thread saves batches of 64 as the traffic
// monitor does. Reports the slowest batch: a batch kept out by the prune for a second or more
// would be at risk of being given up. Last: it empties the store.
void BM_RetentionWhileSaving(benchmark::State& state) {
  Store& s = TheStore();
  for (auto _ : state) {
    std::atomic<bool> pruning{true};
    double slowest_ms = 0;
    int64_t batches = 0, over_second = 0;
    std::mt19937_64 rng(7);
    Words words;
    int64_t next = s.next + 10000000;
    std::thread saver([&] {
      while (pruning.load()) {
        std::vector<traffic::Exchange> batch;
        for (int i = 0; i < 64; ++i)
          batch.push_back(MakeExchange(rng, words, next++, Time::NowUtc()));
        auto t0 = std::chrono::steady_clock::now();
        auto r = s.repo->SaveBatch(Context::Background(), batch);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
        Check(r.has_value(), "save during retention");
        slowest_ms = std::max(slowest_ms, ms);
        ++batches;
        if (ms > 1000) ++over_second;
      }
    });
    auto r =
        s.repo->PruneBefore(Context::Background(), Time::NowUtc().Add(-std::chrono::minutes(1)));
    pruning = false;
    saver.join();
    Check(r.status.has_value(), "retention");
    state.counters["pruned"] = static_cast<double>(r.pruned.count);
    state.counters["batches"] = static_cast<double>(batches);
    state.counters["slowest_batch_ms"] = slowest_ms;
    state.counters["over_1s"] = static_cast<double>(over_second);
  }
}
BENCHMARK(BM_RetentionWhileSaving)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

namespace {

int64_t FileBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

double Mb(int64_t bytes) { return static_cast<double>(bytes) / 1e6; }

// A size-limited retention run on the generated store, as the workspace's background task
// runs it, while batches of 64 arrive every 60 ms as the traffic monitor saves them: the
// space used and the file's size before and after, how long it took and the slowest batch.
// VT_BENCH_SPACE_LIMIT_MB sets "maxStorageMB" (only then is it run: it deletes);
// VT_BENCH_AUTO_VACUUM=none first rewrites the file without auto-vacuum, as workspaces made
// by earlier versions are; VT_BENCH_SPACE_QUIET=1 saves nothing meanwhile.
void BM_SpaceLimit(benchmark::State& state) {
  Store& s = TheStore();
  const int64_t limit_mb = std::atoll(std::getenv("VT_BENCH_SPACE_LIMIT_MB"));
  const std::string path = s.dir + "/workspace.db";
  for (auto _ : state) {
    s.repo.reset();
    s.db.reset();
    if (const char* env = std::getenv("VT_BENCH_AUTO_VACUUM"); env && std::string(env) == "none") {
      sqlite3* raw = nullptr;
      Check(sqlite3_open(path.c_str(), &raw) == SQLITE_OK, "open for vacuum");
      Check(sqlite3_exec(raw, "PRAGMA auto_vacuum = NONE; VACUUM;", nullptr, nullptr, nullptr) ==
                SQLITE_OK,
            std::string("vacuum: ") + sqlite3_errmsg(raw));
      sqlite3_close(raw);
    }
    const int64_t file_before = FileBytes(path);
    auto store = vantrell::app::TrafficStore::Open(Context::Background(), path,
                                                   s.dir + "/bodies", {});
    Check(store.has_value(), "open the store");
    auto before = (*store)->Storage(Context::Background());
    Check(before.has_value(), "storage");
    std::atomic<bool> running{true};
    double slowest_ms = 0;
    int64_t batches = 0;
    std::mt19937_64 rng(11);
    Words words;
    int64_t next = s.next + 20000000;
    const bool quiet = std::getenv("VT_BENCH_SPACE_QUIET") != nullptr;
    std::thread saver([&] {
      while (running.load() && !quiet) {
        std::vector<traffic::Exchange> batch;
        for (int i = 0; i < 64; ++i) batch.push_back(MakeExchange(rng, words, next++, Time::NowUtc()));
        auto t0 = std::chrono::steady_clock::now();
        Check((*store)->Exchanges()->SaveBatch(Context::Background(), batch).has_value(),
              "save during retention");
        slowest_ms = std::max(slowest_ms, MsSince(t0));
        ++batches;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
      }
    });
    vantrell::app::RetentionPolicy policy;
    policy.max_bytes = limit_mb << 20;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = (*store)->EnforceRetention(Context::Background(), policy);
    const double took = MsSince(t0) / 1000;
    running = false;
    saver.join();
    Check(r.status.has_value(), "retention");
    auto after = (*store)->Storage(Context::Background());
    Check(after.has_value(), "storage");
    const int64_t file_after = FileBytes(path), wal_after = FileBytes(path + "-wal");
    Check((*store)->Close().has_value(), "close");
    // Opened again: a file without auto-vacuum is rewritten then.
    const auto o0 = std::chrono::steady_clock::now();
    auto reopened = vantrell::app::TrafficStore::Open(Context::Background(), path,
                                                      s.dir + "/bodies", {});
    Check(reopened.has_value(), "reopen the store");
    state.counters["reopen_s"] = MsSince(o0) / 1000;
    Check((*reopened)->Close().has_value(), "close");
    state.counters["reopened_file_mb"] = Mb(FileBytes(path));
    state.counters["limit_mb"] = Mb(limit_mb << 20);
    state.counters["used_before_mb"] = Mb(before->database_bytes + before->bodies_bytes);
    state.counters["used_after_mb"] = Mb(after->database_bytes + after->bodies_bytes);
    state.counters["file_before_mb"] = Mb(file_before);
    state.counters["file_after_mb"] = Mb(file_after);
    state.counters["wal_after_mb"] = Mb(wal_after);
    state.counters["pruned"] = static_cast<double>(r.pruned.count);
    state.counters["kept"] = static_cast<double>(after->exchanges);
    state.counters["seconds"] = took;
    state.counters["batches"] = static_cast<double>(batches);
    state.counters["slowest_batch_ms"] = slowest_ms;
  }
}

[[maybe_unused]] const bool space_limit_registered = [] {
  if (std::getenv("VT_BENCH_SPACE_LIMIT_MB") == nullptr) return false;
  benchmark::RegisterBenchmark("BM_SpaceLimit", BM_SpaceLimit)
      ->Unit(benchmark::kSecond)
      ->Iterations(1)
      ->UseRealTime();
  return true;
}();

}  // namespace
