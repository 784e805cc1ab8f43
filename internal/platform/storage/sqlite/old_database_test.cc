// A workspace database made by an earlier build of the store (testdata/old_workspace.db, at
// schema version 8) must open, migrate and answer searches exactly as that build did
// (testdata/old_workspace_results.jsonl). Running this test with VT_WRITE_OLD_FIXTURE=<dir>
// writes both files anew into <dir>; that is only ever done with the build that the files
// stand for.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "internal/platform/storage/sqlite/exchange_query.h"
#include "internal/platform/storage/sqlite/exchange_repository.h"
#include "internal/platform/storage/sqlite/literal_backfill.h"
#include "internal/platform/storage/sqlite/test_util.h"

namespace vantrell::platform::storage::sqlite {
namespace {

namespace traffic = domain::traffic;
namespace json = boost::json;
using testing::RawDb;
using testing::TempDir;

base::Context Bg() { return base::Context::Background(); }

const std::string kTestdata = VT_SQLITE_TESTDATA;

// Search texts of every length, in both cases, Cyrillic, with LIKE and FTS5 syntax, a rare
// word, a common word and phrases.
const char* const kSearches[] = {
    "a",
    "A",
    "я",
    "Я",
    "/",
    "%",
    "_",
    "1",
    ".",
    " ",
    "ß",
    "é",
    "ap",
    "AP",
    "пр",
    "Пр",
    "v1",
    "_x",
    "%2",
    "о/",
    "Ёл",
    "ё",
    "api",
    "API",
    "ВАН",
    "ван",
    "ЛКА",
    "лка",
    "v1/",
    "a_b",
    "50%",
    "!!!",
    "ru/",
    "Ёлк",
    "ёлк",
    "CAF",
    "caf",
    "example",
    "Example.COM",
    "/api/v1/users",
    "пример.рф",
    "ПРИМЕР",
    "Пример.РФ",
    "users?page=",
    "hello world",
    "world hello",
    "\"hello world\"",
    "Привет мир",
    "привет",
    "ПРИВЕТ",
    "quokkarium",
    "json",
    "application/json",
    "Bearer",
    "auth",
    "a\"b",
    "NEAR(",
    "x*",
    "-foo",
    "key:value",
    "^start",
    "\\path",
    "  ",
    "Иван",
    "ИВАН",
    "иван",
    "straße",
    "STRASSE",
    "ÄPFEL",
    "äpfel",
    "café",
    "cafe",
    "users",
    "Users",
    "/Users/",
    "status",
    "zzzz-none",
    "docs/ёлка",
    "50% off",
    "a_b/c",
    "8443",
    ":8443",
    "svc3.",
    "ok",
    "РИМЕР.",
    "ример.",
    "XAMPLE",
    "xample",
    "PFEL",
    "pfel",
    "traße",
    "RASSE",
    "afé.t",
    "sers/ив",
};

const char* const kOrigins[] = {"", "proxy"};

std::string Pick(std::mt19937& rng, std::initializer_list<const char*> from) {
  return *(from.begin() + rng() % from.size());
}

traffic::Body BodyOf(std::string bytes, std::string essence, std::string kind) {
  traffic::Body b;
  b.size = static_cast<int64_t>(bytes.size());
  b.storage = bytes.empty() ? "empty" : "inline";
  b.media_type = {std::move(essence), "", std::move(kind)};
  b.inline_bytes = std::move(bytes);
  return b;
}

// The exchanges of the fixture: varied hosts (mixed case, Cyrillic, ports), paths and
// queries, methods, statuses, failures, origins, and textual and binary bodies.
std::vector<traffic::Exchange> FixtureExchanges() {
  std::mt19937 rng(20240501);
  std::vector<traffic::Exchange> out;
  for (int i = 0; i < 320; ++i) {
    traffic::Exchange e;
    e.id = "fx-" + std::to_string(1000 + i);
    e.origin = i % 9 == 4 ? "client" : (i % 23 == 7 ? "uptime" : "proxy");
    e.scheme = i % 3 == 0 ? "http" : "https";
    e.state = "completed";
    e.client.address = "127.0.0.1:" + std::to_string(41000 + i);
    e.request.method = Pick(rng, {"GET", "GET", "GET", "POST", "PUT", "DELETE", "PATCH"});
    std::string host = Pick(rng, {"api.example.com", "API.Example.COM", "пример.рф", "Пример.РФ",
                                  "ПРИМЕР.рф", "svc3.test:8443", "cafe.test", "café.test",
                                  "straße.de", "STRASSE.de", "localhost:8080"});
    std::string path =
        Pick(rng, {"/api/v1/users", "/api/v1/Users/42", "/Users/ИВАН/docs", "/users/иван/Docs",
                   "/docs/ёлка", "/docs/Ёлка", "/a_b/c", "/axb/c", "/sale/50%25", "/sale/50%off",
                   "/!!!/x", "/", "/ÄPFEL/äpfel", "/path\\with\\backslash", "/ru/", "/status"});
    std::string query = Pick(
        rng, {"", "", "page=2", "q=hello+world", "key:value", "x*=1", "users?page=3", "name=Иван"});
    e.request.url = traffic::Url{e.scheme, host, path, query};
    e.request.proto = "HTTP/1.1";
    e.request.headers["Accept"] = {Pick(rng, {"application/json", "*/*", "text/html"})};
    if (i % 4 == 0) e.request.headers["Authorization"] = {"Bearer t" + std::to_string(i)};
    if (i % 5 == 0)
      e.request.headers["X-Note"] = {Pick(rng, {"Привет мир", "hello world", "world hello",
                                                "^start -foo", "a\"b NEAR(x)", "ЁЛКА"})};
    std::string words;
    for (int w = 0; w < 6 + static_cast<int>(rng() % 20); ++w) {
      words += Pick(rng, {"json ", "status ", "ok ", "hello ", "world ", "привет ", "мир ", "Иван ",
                          "ёлка ", "café ", "straße ", "äpfel ", "users ", "data "});
    }
    if (i == 211) words += "quokkarium ";
    if (i % 11 == 3) {
      e.request.body = BodyOf("{\"text\":\"" + words + "\"}", "application/json", "json");
    }
    int roll = static_cast<int>(rng() % 20);
    if (roll == 0) {
      e.state = "failed";
      e.failure = traffic::Failure{"upstream", "соединение сброшено"};
    } else if (roll != 1) {  // roll 1: still pending, no response
      e.response.emplace();
      static const int kCodes[] = {200, 200, 200, 201, 101, 304, 404, 418, 500, 503};
      e.response->status_code = kCodes[rng() % std::size(kCodes)];
      e.response->proto = "HTTP/1.1";
      e.response->headers["Content-Type"] = {"application/json; charset=utf-8"};
      e.response->headers["Server"] = {i % 2 ? "nginx" : "Caddy"};
      if (i % 7 == 2) {
        e.response->body = BodyOf(std::string("\x89PNG\r\n\x1a\n") + words, "image/png", "image");
      } else if (i % 13 != 5) {
        e.response->body =
            BodyOf("{\"status\":\"ok\",\"words\":\"" + words + "\"}", "application/json", "json");
      }
    }
    e.started_at = base::Time::FromUnix(1714557600 + i, (i * 37 % 1000) * 1000000, 3 * 3600);
    e.timing.total = std::chrono::milliseconds(5 + i % 90);
    out.push_back(std::move(e));
  }
  return out;
}

json::array SequencesOf(const std::vector<traffic::Summary>& rows) {
  json::array out;
  for (const auto& s : rows) out.emplace_back(s.sequence);
  return out;
}

// The endpoint groups, as a count and a 64-bit FNV-1a digest of their fields in order (the
// groups themselves would make the expected results several times larger).
json::object EndpointsOf(const std::vector<traffic::Endpoint>& rows) {
  uint64_t h = 14695981039346656037ull;
  auto mix = [&h](std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xff) * 1099511628211ull;
  };
  for (const auto& e : rows) {
    mix(e.host);
    mix(e.path);
    mix(e.method);
    mix(std::to_string(e.count));
    mix(std::to_string(e.failures));
    mix(FormatStoredTime(e.last_at));
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return json::object{{"groups", rows.size()}, {"digest", hex}};
}

// What the repository answers for every search text and origin, one JSON object a line.
std::vector<std::string> Results(ExchangeRepository& repo) {
  std::vector<std::string> lines;
  for (const char* origin : {"", "proxy", "client", "uptime"}) {
    auto n = repo.Count(Bg(), origin);
    EXPECT_TRUE(n.has_value());
    lines.push_back(json::serialize(json::object{{"count", origin}, {"n", n.value_or(-1)}}));
  }
  for (const char* search : kSearches) {
    for (const char* origin : kOrigins) {
      traffic::Filter f;
      f.origin = origin;
      f.search = search;
      f.limit = 1000;
      auto list = repo.List(Bg(), f);
      auto endpoints = repo.Endpoints(Bg(), f);
      EXPECT_TRUE(list.has_value()) << search;
      EXPECT_TRUE(endpoints.has_value()) << search;
      // A second page, below the middle of the first one.
      json::array page;
      if (list && list->size() > 2) {
        f.before_sequence = (*list)[list->size() / 2].sequence;
        f.limit = 5;
        auto next = repo.List(Bg(), f);
        EXPECT_TRUE(next.has_value()) << search;
        if (next) page = SequencesOf(*next);
      }
      lines.push_back(json::serialize(json::object{
          {"search", search},
          {"origin", origin},
          {"list", list ? SequencesOf(*list) : json::array{}},
          {"page", page},
          {"endpoints", endpoints ? EndpointsOf(*endpoints) : json::object{}},
      }));
    }
  }
  return lines;
}

void WriteFixture(const std::string& dir) {
  std::string db_path = dir + "/old_workspace.db";
  std::filesystem::remove(db_path);
  {
    auto db = Database::Open(Bg(), DefaultOptions(db_path));
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    ExchangeRepository repo(**db);
    auto all = FixtureExchanges();
    // Batches of varied size, one holding an ID saved before (a gap in the numbering),
    // then a prune of the oldest few: numbers do not start at 1 and documents have
    // tombstones.
    size_t at = 0;
    for (size_t size : {1u, 7u, 64u, 13u, 100u, 35u, 100u}) {
      std::vector<traffic::Exchange> batch(all.begin() + static_cast<long>(at),
                                           all.begin() + static_cast<long>(at + size));
      if (size == 13) batch.push_back(all[3]);
      at += size;
      ASSERT_TRUE(repo.SaveBatch(Bg(), batch).has_value());
    }
    ASSERT_EQ(at, all.size());
    ASSERT_TRUE(repo.PruneOldest(Bg(), 4).status.has_value());
    std::ofstream results(dir + "/old_workspace_results.jsonl");
    for (const auto& line : Results(repo)) results << line << "\n";
  }
  RawDb raw(db_path);
  EXPECT_EQ(raw.Exec("VACUUM"), "");
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(SqliteOldDatabase, WriteFixtureWhenAsked) {
  const char* dir = std::getenv("VT_WRITE_OLD_FIXTURE");
  if (dir == nullptr) GTEST_SKIP() << "VT_WRITE_OLD_FIXTURE is not set";
  WriteFixture(dir);
}

TEST(SqliteOldDatabase, OpensMigratesAndSearchesAsBefore) {
  TempDir dir;
  std::string db_path = dir.path() + "/workspace.db";
  std::filesystem::copy_file(kTestdata + "/old_workspace.db", db_path);
  {
    RawDb raw(db_path);
    ASSERT_EQ(raw.Query("SELECT max(version) FROM schema_migrations"), "8");
  }
  // The background indexing is left out, so that both ways of answering are seen: first
  // the scan of the rows, then the trigram index once the backfill has run.
  Options options = DefaultOptions(db_path);
  options.backfill = false;
  auto db = Database::Open(Bg(), options);
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  ExchangeRepository repo(**db);
  const auto want = ReadLines(kTestdata + "/old_workspace_results.jsonl");
  ASSERT_FALSE(want.empty());
  auto expect_same = [&](const char* way) {
    const auto got = Results(repo);
    ASSERT_EQ(got.size(), want.size()) << way;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << way;
  };
  expect_same("scan");
  int chunks = 0;
  for (int64_t left = 1; left > 0; ++chunks) {
    auto r = BackfillLiteralChunk(Bg(), **db, 50);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    left = *r;
  }
  EXPECT_EQ(chunks, 7);  // 316 exchanges numbered 5 to 321, 50 a chunk
  bool ready = false;
  ASSERT_TRUE((*db)->WithConn(Bg(), [&](Conn& c) -> base::Status {
    ready = TrigramReady(c);
    return base::Ok();
  }));
  ASSERT_TRUE(ready);
  expect_same("trigram index");
}

}  // namespace
}  // namespace vantrell::platform::storage::sqlite
