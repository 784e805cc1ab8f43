#include "internal/platform/storage/sqlite/exchange_repository.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "internal/base/format.h"
#include "internal/platform/storage/sqlite/test_util.h"

namespace vantrell::platform::storage::sqlite {
namespace {

namespace traffic = domain::traffic;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RawDb;
using testing::TempDir;

base::Context Bg() { return base::Context::Background(); }

// 2024-05-01T10:00:00Z plus `ms` milliseconds, written at +03:00.
base::Time At(int64_t ms) {
  int64_t base_sec = 1714557600;
  return base::Time::FromUnix(base_sec + ms / 1000, (ms % 1000) * 1000000, 3 * 3600);
}

traffic::Exchange Make(std::string id, std::string method = "GET", std::string host = "example.com",
                       std::string path = "/", int status = 200) {
  traffic::Exchange e;
  e.id = std::move(id);
  e.origin = "proxy";
  e.scheme = "http";
  e.state = "completed";
  e.client.address = "127.0.0.1:5000";
  e.request.method = std::move(method);
  std::string query;
  if (auto q = path.find('?'); q != std::string::npos) {
    query = path.substr(q + 1);
    path = path.substr(0, q);
  }
  e.request.url = traffic::Url{"http", std::move(host), std::move(path), std::move(query)};
  e.request.proto = "HTTP/1.1";
  e.started_at = At(0);
  if (status != 0) {
    e.response.emplace();
    e.response->status_code = status;
    e.response->proto = "HTTP/1.1";
  }
  return e;
}

class SqliteRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() + "/workspace.db";
    auto db = Database::Open(Bg(), DefaultOptions(path_));
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    db_ = std::move(*db);
    repo_ = std::make_unique<ExchangeRepository>(*db_);
  }

  std::vector<traffic::Record> Save(std::vector<traffic::Exchange> batch) {
    auto r = repo_->SaveBatch(Bg(), batch);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    return r.value_or(std::vector<traffic::Record>{});
  }
  // Saves `n` plain exchanges "e<i>" in one batch.
  void SaveMany(int n, const std::string& prefix = "e") {
    std::vector<traffic::Exchange> batch;
    for (int i = 0; i < n; ++i) batch.push_back(Make(prefix + std::to_string(i)));
    Save(std::move(batch));
  }
  std::vector<int64_t> ListSequences(const traffic::Filter& f) {
    auto r = repo_->List(Bg(), f);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    std::vector<int64_t> out;
    for (const auto& s : r.value_or(std::vector<traffic::Summary>{})) out.push_back(s.sequence);
    return out;
  }
  std::vector<int64_t> Search(const std::string& text) {
    traffic::Filter f;
    f.search = text;
    auto got = ListSequences(f);
    std::sort(got.begin(), got.end());
    return got;
  }
  std::string Sql(const std::string& q) { return RawDb(path_).Query(q); }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<ExchangeRepository> repo_;
};

TEST_F(SqliteRepositoryTest, RoundTrip) {
  traffic::Exchange e = Make("id-1", "POST", "api.example.com:8443", "/v1/items?x=1", 201);
  e.scheme = "https";
  e.request.headers["Content-Type"] = {"application/json"};
  e.request.headers["X-Many"] = {"a", "b<&>"};
  e.request.body.size = 12;
  e.request.body.storage = "inline";
  e.request.body.inline_bytes = "{\"name\":\"я\"}";
  e.request.body.media_type = {"application/json", "utf-8", "json"};
  e.request.truncated = true;
  e.response->headers["Content-Encoding"] = {"gzip"};
  e.response->body.size = 1000;
  e.response->body.storage = "file";
  e.response->body.ref = "id-1.response";
  e.response->body.inline_bytes = std::string("\x00\x01\x02", 3);
  e.response->body.media_type = {"application/octet-stream", "", "binary"};
  e.response->body.undecoded = "повреждённые сжатые данные: incorrect data check";
  e.started_at = base::Time::FromUnix(1714557600, 120000000, 3 * 3600);
  e.timing = {std::chrono::microseconds(1500), std::chrono::milliseconds(2),
              std::chrono::milliseconds(3), std::chrono::nanoseconds(4000001),
              std::chrono::milliseconds(10)};
  e.mock = {"m1", "Мок"};
  e.intervention = "paused";
  auto records = Save({e});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].sequence, 1);
  EXPECT_EQ(records[0].exchange, e);

  auto d = repo_->Get(Bg(), "id-1");
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  EXPECT_EQ(d->sequence, 1);
  EXPECT_EQ(d->origin, "proxy");
  EXPECT_EQ(d->scheme, "https");
  EXPECT_EQ(d->method, "POST");
  EXPECT_EQ(d->host, "api.example.com:8443");
  EXPECT_EQ(d->path, "/v1/items?x=1");
  EXPECT_EQ(d->status_code, 201);
  EXPECT_EQ(d->status_class, "success");
  EXPECT_EQ(d->request_headers, e.request.headers);
  EXPECT_EQ(d->request_body, e.request.body.inline_bytes);
  EXPECT_EQ(d->request_size, 12);
  EXPECT_EQ(d->request_media_type, "application/json");
  EXPECT_EQ(d->request_kind, "json");
  EXPECT_TRUE(d->request_truncated);
  EXPECT_EQ(d->response_headers, e.response->headers);
  EXPECT_EQ(d->response_body, std::string("\x00\x01\x02", 3));
  EXPECT_EQ(d->response_body_ref, "id-1.response");
  EXPECT_EQ(d->request_body_ref, "");
  EXPECT_EQ(d->response_undecoded, "повреждённые сжатые данные: incorrect data check");
  EXPECT_EQ(d->request_undecoded, "");
  EXPECT_EQ(d->failure_stage, "");
  EXPECT_EQ(d->started_at, e.started_at);
  EXPECT_EQ(d->started_at.OffsetSeconds(), 0);
  EXPECT_DOUBLE_EQ(d->phases.dns_ms, 1.5);
  EXPECT_DOUBLE_EQ(d->time_to_first_byte_ms, 4.000001);
  EXPECT_DOUBLE_EQ(d->total_ms, 10);
  EXPECT_EQ(d->mock, e.mock);
  EXPECT_EQ(d->intervention, "paused");
  EXPECT_FALSE(d->stream.has_value());

  EXPECT_EQ(Sql("SELECT started_at, request_headers, failure_stage FROM exchanges"),
            "2024-05-01T10:00:00.12Z|{\"Content-Type\":[\"application/json\"],\"X-Many\":"
            "[\"a\",\"b\\u003c\\u0026\\u003e\"]}|NULL");

  auto list = repo_->List(Bg(), {});
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  traffic::Summary want = e.Summary(1);
  want.started_at = e.started_at.Utc();
  EXPECT_EQ((*list)[0], want);

  // Without bodies: everything else as Get reads it.
  auto bodiless = repo_->GetWithoutBodies(Bg(), "id-1");
  ASSERT_TRUE(bodiless.has_value()) << bodiless.error().Text();
  traffic::Detail whole = *d;
  whole.request_body.clear();
  whole.response_body.clear();
  EXPECT_EQ(*bodiless, whole);
}

TEST_F(SqliteRepositoryTest, FailedExchangeWithoutResponse) {
  traffic::Exchange e = Make("f", "GET", "h", "", 0);
  e.state = "failed";
  e.failure = traffic::Failure{"upstream", "не удалось соединиться"};
  e.started_at = base::Time::FromUnix(1714557600, 0, 0);
  Save({e});
  auto d = repo_->Get(Bg(), "f");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->path, "/");
  EXPECT_EQ(d->status_class, "failed");
  EXPECT_EQ(d->response_kind, "empty");
  EXPECT_EQ(d->failure_stage, "upstream");
  EXPECT_EQ(d->failure_message, "не удалось соединиться");
  EXPECT_EQ(Sql("SELECT started_at, response_headers, response_media_kind FROM exchanges"),
            "2024-05-01T10:00:00Z|{}|empty");
}

TEST_F(SqliteRepositoryTest, NumberingAndDuplicates) {
  EXPECT_TRUE(repo_->SaveBatch(Bg(), {}).value().empty());
  EXPECT_EQ(Sql("SELECT value FROM exchange_sequence"), "0");
  SaveMany(10);
  auto records = Save({Make("new-1"), Make("e3"), Make("new-2")});
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].sequence, 11);
  EXPECT_EQ(records[1].sequence, 12);
  EXPECT_EQ(records[2].sequence, 13);
  EXPECT_EQ(records[1].exchange.id, "e3");
  EXPECT_EQ(Sql("SELECT group_concat(sequence) FROM (SELECT sequence FROM exchanges WHERE "
                "sequence > 10 ORDER BY 1)"),
            "11,13");
  EXPECT_EQ(Sql("SELECT sequence FROM exchanges WHERE id = 'e3'"), "4");
  EXPECT_EQ(Sql("SELECT value FROM exchange_sequence"), "13");
  ASSERT_TRUE(db_->IndexPending(Bg()).has_value());
  EXPECT_EQ(Sql("SELECT count(*) FROM exchange_search WHERE exchange_search MATCH 'GET'"), "12");
}

TEST_F(SqliteRepositoryTest, ConcurrentBatchesGetDisjointNumbers) {
  // Three threads on this pool and two on a second database handle (another program).
  auto other = Database::Open(Bg(), DefaultOptions(path_));
  ASSERT_TRUE(other.has_value());
  ExchangeRepository other_repo(**other);
  constexpr int kThreads = 5, kBatches = 20, kPerBatch = 7;
  std::vector<std::vector<int64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ExchangeRepository& r = t < 3 ? *repo_ : other_repo;
      for (int b = 0; b < kBatches; ++b) {
        std::vector<traffic::Exchange> batch;
        for (int i = 0; i < kPerBatch; ++i) {
          batch.push_back(
              Make("t" + std::to_string(t) + "-" + std::to_string(b) + "-" + std::to_string(i)));
        }
        auto recs = r.SaveBatch(Bg(), batch);
        ASSERT_TRUE(recs.has_value()) << recs.error().Text();
        for (size_t i = 1; i < recs->size(); ++i) {
          EXPECT_EQ((*recs)[i].sequence, (*recs)[i - 1].sequence + 1);
        }
        for (const auto& rec : *recs) seen[static_cast<size_t>(t)].push_back(rec.sequence);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<int64_t> all;
  for (const auto& s : seen) all.insert(s.begin(), s.end());
  constexpr int kTotal = kThreads * kBatches * kPerBatch;
  EXPECT_EQ(all.size(), static_cast<size_t>(kTotal));
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), kTotal);
  EXPECT_EQ(repo_->Count(Bg(), "").value(), kTotal);
}

TEST_F(SqliteRepositoryTest, MissingSequenceRowIsAnError) {
  ASSERT_EQ(RawDb(path_).Exec("DELETE FROM exchange_sequence"), "");
  auto r = repo_->SaveBatch(Bg(), {Make("x")});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "зарезервировать номера обменов: нет строки счётчика обменов");
  EXPECT_EQ(repo_->Count(Bg(), "").value(), 0);
}

TEST_F(SqliteRepositoryTest, ListFilters) {
  std::vector<traffic::Exchange> batch;
  batch.push_back(Make("1", "GET", "a.test", "/a_b/c"));
  batch.push_back(Make("2", "get", "a.test", "/axb/c"));  // stored as sent
  batch.push_back(Make("3", "POST", "a.test:8080", "/A_B/x", 404));
  batch.push_back(Make("4", "GET", "b.test", "/50%/x", 500));
  batch.push_back(Make("5", "DELETE", "b.test", "/back\\slash", 0));
  batch.back().state = "failed";
  batch.push_back(Make("6", "GET", "b.test", "/5000/x", 302));
  batch[5].origin = "client";
  Save(batch);

  auto f = [](auto fill) {
    traffic::Filter x;
    fill(x);
    return x;
  };
  EXPECT_EQ(ListSequences({}), (std::vector<int64_t>{6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(ListSequences(f([](auto& x) { x.origin = "client"; })), (std::vector<int64_t>{6}));
  EXPECT_EQ(ListSequences(f([](auto& x) { x.methods = {"get"}; })),
            (std::vector<int64_t>{6, 4, 1}));
  EXPECT_EQ(ListSequences(f([](auto& x) {
              x.methods = {"post", "delete"};
            })),
            (std::vector<int64_t>{5, 3}));
  EXPECT_EQ(ListSequences(f([](auto& x) {
              x.status_classes = {"server-error", "failed"};
            })),
            (std::vector<int64_t>{5, 4}));
  EXPECT_EQ(ListSequences(f([](auto& x) { x.host = "a.test"; })), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(ListSequences(f([](auto& x) { x.host = "a.test:8080"; })), (std::vector<int64_t>{3}));
  EXPECT_EQ(ListSequences(f([](auto& x) { x.path_prefix = "/a_b"; })),
            (std::vector<int64_t>{3, 1}));
  EXPECT_EQ(ListSequences(f([](auto& x) { x.path_prefix = "/50%"; })), (std::vector<int64_t>{4}));
  EXPECT_EQ(ListSequences(f([](auto& x) { x.path_prefix = "/back\\"; })),
            (std::vector<int64_t>{5}));
  EXPECT_EQ(ListSequences(f([](auto& x) {
              x.methods = {"GET"};
              x.host = "a.test";
              x.before_sequence = 2;
            })),
            (std::vector<int64_t>{1}));
  EXPECT_EQ(ListSequences(f([](auto& x) { x.before_sequence = 1; })), (std::vector<int64_t>{}));
  EXPECT_EQ(ListSequences(f([](auto& x) { x.before_sequence = -4; })).size(), 6u);
  EXPECT_EQ(ListSequences(f([](auto& x) { x.limit = 2; })), (std::vector<int64_t>{6, 5}));
}

TEST_F(SqliteRepositoryTest, ListLimit) {
  SaveMany(1005);
  for (int limit : {0, -5, 1001}) {
    traffic::Filter f;
    f.limit = limit;
    EXPECT_EQ(ListSequences(f).size(), 200u) << limit;
  }
  traffic::Filter f;
  f.limit = 1000;
  EXPECT_EQ(ListSequences(f).size(), 1000u);
}

TEST_F(SqliteRepositoryTest, Search) {
  std::vector<traffic::Exchange> batch;
  auto with_header = [](traffic::Exchange e, std::string name, std::string value) {
    e.request.headers[name] = {value};
    return e;
  };
  batch.push_back(with_header(Make("1", "GET", "api.test", "/login"), "Authorization", "Bearer t"));
  batch.push_back(Make("2", "GET", "shop.test", "/a_b/c"));
  batch.push_back(Make("3", "GET", "shop.test", "/axb/c"));
  batch.push_back(Make("4", "GET", "x.test", "/rate/50%25/50%"));
  batch.push_back(Make("5", "GET", "x.test", "/rate/x500"));
  batch.push_back(Make("6", "GET", "wow.test", "/!!!/x"));
  traffic::Exchange body = Make("7", "POST", "x.test", "/submit");
  body.request.body.inline_bytes =
      "{\"city\": \"Zürich\", \"word\": \"солнце\", \"title\": \"Ёжик в тумане\", "
      "\"fruit\": \"ежевика\"}";
  body.request.body.size = static_cast<int64_t>(body.request.body.inline_bytes.size());
  body.request.body.media_type.kind = "json";
  batch.push_back(body);
  traffic::Exchange image = Make("8", "GET", "x.test", "/pic");
  image.response->body.inline_bytes = "zebra";
  image.response->body.media_type.kind = "image";
  batch.push_back(image);
  Save(batch);

  EXPECT_EQ(Search("auth"), (std::vector<int64_t>{1}));
  EXPECT_EQ(Search("bearer auth"), (std::vector<int64_t>{1}));
  EXPECT_EQ(Search("bearer shop"), (std::vector<int64_t>{}));
  EXPECT_EQ(Search("API.TEST"), (std::vector<int64_t>{1}));  // LIKE half, case-insensitive
  EXPECT_EQ(Search("zurich"), (std::vector<int64_t>{7}));    // diacritics removed
  EXPECT_EQ(Search("СОЛН"), (std::vector<int64_t>{7}));      // prefix, any case
  // "е" finds "ё" and the other way round, also next to other words.
  for (const char* folded : {"Ежик", "ёжик", "ЕЖИК ТУМАН", "ёжевика", "Ежевика"}) {
    EXPECT_EQ(Search(folded), (std::vector<int64_t>{7})) << folded;
  }
  EXPECT_EQ(Search("ёжики"), (std::vector<int64_t>{}));
  EXPECT_EQ(Search("zebra"), (std::vector<int64_t>{}));  // image bodies are not indexed
  EXPECT_EQ(Search("!!!"), (std::vector<int64_t>{6}));
  EXPECT_EQ(Search("50%"), (std::vector<int64_t>{4}));
  EXPECT_EQ(Search("a_b"), (std::vector<int64_t>{2}));
  EXPECT_EQ(Search("   "), (std::vector<int64_t>{}));
  // Text that looks like query syntax is never read as such and never fails.
  for (const std::string& hostile : std::vector<std::string>{"\"",
                                                             "\"\"",
                                                             "*",
                                                             "NEAR(",
                                                             "NEAR(a b)",
                                                             "-",
                                                             "-x",
                                                             ":",
                                                             "col:val",
                                                             "^",
                                                             "^a",
                                                             "%",
                                                             "_",
                                                             "\\",
                                                             "a OR b",
                                                             "a AND",
                                                             "(",
                                                             ")",
                                                             "{a}",
                                                             "+",
                                                             "a\"b",
                                                             "\t\n",
                                                             std::string("a\0b", 3),
                                                             std::string("\xff\xfe", 2),
                                                             "content:GET",
                                                             "GET*"}) {
    traffic::Filter f;
    f.search = hostile;
    auto r = repo_->List(Bg(), f);
    EXPECT_TRUE(r.has_value()) << base::Quote(hostile) << ": " << r.error().Text();
    auto e = repo_->Endpoints(Bg(), f);
    EXPECT_TRUE(e.has_value()) << base::Quote(hostile) << ": " << e.error().Text();
  }
  EXPECT_EQ(Search("%"), (std::vector<int64_t>{4}));
  EXPECT_EQ(Search("_"), (std::vector<int64_t>{2}));
  EXPECT_EQ(Search("a\"b"), (std::vector<int64_t>{2}));  // the phrase "a b", quote kept literal
  EXPECT_EQ(Search("content:GET").size(), 0u);
}

TEST_F(SqliteRepositoryTest, Endpoints) {
  std::vector<traffic::Exchange> batch;
  batch.push_back(Make("1", "GET", "h.test", "/a?x=1", 404));
  batch.push_back(Make("2", "GET", "h.test", "/a?y=2", 0));
  batch.back().state = "failed";
  batch.push_back(Make("3", "POST", "h.test", "/a", 200));
  batch.push_back(Make("4", "GET", "g.test", "/b", 200));
  batch.push_back(Make("5", "GET", "g.test", "/b", 200));
  batch.push_back(Make("6", "GET", "g.test", "/b", 500));
  Save(batch);
  traffic::Filter f;
  f.limit = 1;
  f.before_sequence = 2;  // ignored
  auto eps = repo_->Endpoints(Bg(), f);
  ASSERT_TRUE(eps.has_value()) << eps.error().Text();
  ASSERT_EQ(eps->size(), 3u);
  EXPECT_EQ((*eps)[0].host, "g.test");
  EXPECT_EQ((*eps)[0].count, 3);
  EXPECT_EQ((*eps)[0].failures, 1);
  EXPECT_EQ((*eps)[1].path, "/a");
  EXPECT_EQ((*eps)[1].method, "GET");
  EXPECT_EQ((*eps)[1].count, 2);
  EXPECT_EQ((*eps)[1].failures, 2);
  EXPECT_EQ((*eps)[2].method, "POST");
  f = {};
  f.host = "h.test";
  EXPECT_EQ(repo_->Endpoints(Bg(), f)->size(), 2u);
}

TEST_F(SqliteRepositoryTest, EndpointLatestStartComparesTimes) {
  // 300 exchanges within one second with fractions of every length: the newest instant is
  // not the largest text.
  std::vector<traffic::Exchange> batch;
  int64_t newest_ns = 0;
  for (int i = 0; i < 300; ++i) {
    traffic::Exchange e = Make("t" + std::to_string(i), "GET", "h", "/same");
    int64_t ns = (static_cast<int64_t>(i) * 7919 % 1000) * 1000000 + (i % 3 == 0 ? 0 : i * 31);
    if (i == 0) ns = 0;
    newest_ns = std::max(newest_ns, ns);
    e.started_at = base::Time::FromUnix(1714557605, ns, 0);
    batch.push_back(e);
  }
  Save(batch);
  auto eps = repo_->Endpoints(Bg(), {});
  ASSERT_TRUE(eps.has_value()) << eps.error().Text();
  ASSERT_EQ(eps->size(), 1u);
  EXPECT_EQ((*eps)[0].last_at, base::Time::FromUnix(1714557605, newest_ns, 0));
  EXPECT_EQ(Sql("SELECT max(started_at) FROM exchanges"), "2024-05-01T10:00:05Z");
}

// The tree kept beside the rows (read when nothing but the origin filters it) is the one the
// rows give, through saves, deletes of a group's newest exchange, both prunes, a cleared
// origin, and a file whose summary is made again from its rows by the migration.
TEST_F(SqliteRepositoryTest, EndpointSummaryIsTheTreeOfTheRows) {
  auto tree = [&](const std::string& origin, bool grouped) {
    traffic::Filter f;
    f.origin = origin;
    // Every method there is: the same rows, grouped from the rows themselves.
    if (grouped) f.methods = {"GET", "POST", "DELETE"};
    auto eps = repo_->Endpoints(Bg(), f);
    EXPECT_TRUE(eps.has_value()) << eps.error().Text();
    std::string out;
    for (const auto& e : eps.value_or(std::vector<traffic::Endpoint>{})) {
      out += e.host + " " + e.path + " " + e.method + " " + std::to_string(e.count) + " " +
             std::to_string(e.failures) + " " + FormatStoredTime(e.last_at) + "\n";
    }
    return out;
  };
  auto check = [&](const char* step) {
    for (const char* origin : {"", "proxy", "client"}) {
      EXPECT_EQ(tree(origin, false), tree(origin, true)) << step << " " << origin;
    }
  };
  const char* methods[] = {"GET", "POST", "DELETE"};
  const int statuses[] = {200, 404, 500, 0, 200, 304};
  int next = 0;
  auto batch = [&](int n) {
    std::vector<traffic::Exchange> out;
    for (int i = 0; i < n; ++i, ++next) {
      traffic::Exchange e =
          Make("x" + std::to_string(next), methods[next % 3], "h" + std::to_string(next % 4),
               "/p" + std::to_string(next % 5) + (next % 2 ? "?q=" + std::to_string(next) : ""),
               statuses[next % 6]);
      if (statuses[next % 6] == 0) e.state = "failed";
      e.origin = next % 3 == 1 ? "client" : "proxy";
      // Starts out of the saving order, fractions of every length within a second.
      e.started_at = base::Time::FromUnix(1714557600 + (next * 37) % 101, (next * 7919) % 1000 * 1000, 0);
      out.push_back(e);
    }
    return out;
  };
  // Folded into the summary, then more above its mark (read from the rows).
  Save(batch(kEndpointFoldRows + 52));
  check("saved and folded");
  EXPECT_EQ(Sql("SELECT through FROM exchange_endpoints_state"), std::to_string(next));
  Save(batch(150));
  check("saved above the mark");
  EXPECT_NE(tree("", false), "");
  // The newest exchange of several groups, and one in the middle of another.
  EXPECT_EQ(RawDb(path_).Exec("DELETE FROM exchanges WHERE sequence IN (SELECT sequence FROM "
                              "exchanges ORDER BY vt_time_ns(started_at) DESC LIMIT 12); "
                              "DELETE FROM exchanges WHERE sequence = 40"),
            "");
  check("newest deleted");
  ASSERT_TRUE(repo_->PruneOldest(Bg(), 30).status.has_value());
  check("oldest pruned");
  ASSERT_TRUE(repo_->PruneBefore(Bg(), base::Time::FromUnix(1714557650, 0, 0)).status.has_value());
  check("pruned by age");
  Save(batch(40));
  check("saved again");
  // Rows of one group that share its newest start: deleting some of them leaves it, deleting
  // all of them finds the next one.
  std::vector<traffic::Exchange> same;
  for (int i = 0; i < 6; ++i) {
    same.push_back(Make("same" + std::to_string(i), "GET", "h0", "/p0", 200));
    same.back().started_at = base::Time::FromUnix(1714557800, 250000, 0);
  }
  Save(same);
  Save(batch(kEndpointFoldRows));  // folds them in
  check("saved with one start");
  EXPECT_EQ(RawDb(path_).Exec("DELETE FROM exchanges WHERE id IN ('same0', 'same3', 'same5')"), "");
  check("some of one start deleted");
  EXPECT_EQ(RawDb(path_).Exec("DELETE FROM exchanges WHERE id LIKE 'same%'"), "");
  check("all of one start deleted");
  ASSERT_TRUE(repo_->Clear(Bg(), "client").has_value());
  check("client cleared");
  EXPECT_EQ(tree("client", false), "");
  Save(batch(30));
  const std::string before = tree("", false);
  // A file from before the summary: the migration makes it from the rows.
  repo_.reset();
  db_.reset();
  EXPECT_EQ(RawDb(path_).Exec("DROP TRIGGER exchanges_endpoint_delete; DROP TRIGGER "
                              "exchange_sequence_endpoints_restart; DROP TABLE exchange_endpoints; "
                              "DROP TABLE exchange_endpoints_state; DELETE FROM schema_migrations "
                              "WHERE version = 17"),
            "");
  auto db = Database::Open(Bg(), DefaultOptions(path_));
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  db_ = std::move(*db);
  repo_ = std::make_unique<ExchangeRepository>(*db_);
  EXPECT_EQ(tree("", false), before);
  check("migrated");
  ASSERT_TRUE(repo_->Clear(Bg(), "proxy").has_value());
  ASSERT_TRUE(repo_->Clear(Bg(), "client").has_value());
  EXPECT_EQ(Sql("SELECT count(*) FROM exchange_endpoints"), "0");
  // The numbering starts over on the empty table, and so does the summary's mark.
  Save(batch(kEndpointFoldRows + 1));
  check("saved after everything was cleared");
  EXPECT_EQ(Sql("SELECT through FROM exchange_endpoints_state"),
            std::to_string(kEndpointFoldRows + 1));
}

TEST_F(SqliteRepositoryTest, StreamSummaries) {
  Save({Make("ws", "GET", "h", "/socket", 101), Make("plain")});
  auto list = repo_->List(Bg(), {});
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_FALSE((*list)[0].stream.has_value());
  ASSERT_TRUE((*list)[1].stream.has_value());
  EXPECT_EQ(*(*list)[1].stream, traffic::Stream{});

  traffic::Stream s{3, 4, 100, 200, 7, std::chrono::nanoseconds(1500000001)};
  ASSERT_TRUE(repo_->SaveStream(Bg(), "ws", s).has_value());
  ASSERT_TRUE(repo_->SaveStream(Bg(), "no-such-exchange", s).has_value());
  auto d = repo_->Get(Bg(), "ws");
  ASSERT_TRUE(d.has_value());
  ASSERT_TRUE(d->stream.has_value());
  traffic::Stream want = s;
  want.duration = traffic::FromMs(traffic::ToMs(s.duration));
  EXPECT_EQ(*d->stream, want);
  // The list reads the same summary, the dropped count included.
  list = repo_->List(Bg(), {});
  ASSERT_TRUE(list.has_value());
  ASSERT_TRUE((*list)[1].stream.has_value());
  EXPECT_EQ((*list)[1].stream->dropped, 7);
  EXPECT_FALSE(repo_->Get(Bg(), "plain")->stream.has_value());
}

TEST_F(SqliteRepositoryTest, GetOfAnUnknownExchange) {
  for (auto d : {repo_->Get(Bg(), "nope"), repo_->GetWithoutBodies(Bg(), "nope")}) {
    ASSERT_FALSE(d.has_value());
    EXPECT_TRUE(d.error().SameAs(traffic::ErrExchangeNotFound));
    EXPECT_EQ(d.error().Text(), "перехваченный обмен не найден");
  }
}

TEST_F(SqliteRepositoryTest, DamagedRowsGiveErrors) {
  Save({Make("bad-headers"), Make("bad-time")});
  RawDb raw(path_);
  ASSERT_EQ(raw.Exec("UPDATE exchanges SET request_headers = '{\"A\": 5}' WHERE id = 'bad-headers';"
                     "UPDATE exchanges SET started_at = 'yesterday' WHERE id = 'bad-time'"),
            "");
  auto d = repo_->Get(Bg(), "bad-headers");
  ASSERT_FALSE(d.has_value());
  EXPECT_THAT(d.error().Text(), HasSubstr("разобрать заголовки: "));
  auto t = repo_->Get(Bg(), "bad-time");
  ASSERT_FALSE(t.has_value());
  EXPECT_THAT(t.error().Text(), HasSubstr("разобрать время обмена bad-time: "));
  // The list leaves the damaged row out and keeps the others.
  auto l = repo_->List(Bg(), {});
  ASSERT_TRUE(l.has_value()) << l.error().Text();
  ASSERT_EQ(l->size(), 1u);
  EXPECT_EQ((*l)[0].id, "bad-headers");
  // A null value list and a duplicated name read as the JSON reader does.
  ASSERT_EQ(raw.Exec("UPDATE exchanges SET request_headers = '{\"A\": null, \"B\": [\"1\"], "
                     "\"B\": [\"2\"]}' WHERE id = 'bad-headers'"),
            "");
  auto ok = repo_->Get(Bg(), "bad-headers");
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(ok->request_headers, (traffic::Header{{"A", {}}, {"B", {"2"}}}));
}

TEST_F(SqliteRepositoryTest, CountAndBodyRefs) {
  traffic::Exchange a = Make("a");
  a.request.body.ref = "a.request";
  a.response->body.ref = "a.response";
  traffic::Exchange b = Make("b");
  b.origin = "client";
  b.response->body.ref = "b.response";
  Save({a, b, Make("c")});
  EXPECT_EQ(repo_->Count(Bg(), "").value(), 3);
  EXPECT_EQ(repo_->Count(Bg(), "proxy").value(), 2);
  EXPECT_EQ(repo_->Count(Bg(), "uptime").value(), 0);
  EXPECT_THAT(repo_->BodyRefs(Bg(), "").value(),
              ElementsAre("a.request", "a.response", "b.response"));
  EXPECT_THAT(repo_->BodyRefs(Bg(), "client").value(), ElementsAre("b.response"));
  auto bytes = repo_->StorageBytes(Bg());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_GT(*bytes, 0);
}

TEST_F(SqliteRepositoryTest, PruneBefore) {
  // Numbers 1 and 3 are old, 2 is fresh: only 1 goes.
  std::vector<traffic::Exchange> batch = {Make("1"), Make("2"), Make("3")};
  batch[0].started_at = At(0);
  batch[1].started_at = At(5500);  // 10:00:05.5
  batch[2].started_at = At(1000);
  batch[0].request.body.ref = "1.request";
  Save(batch);
  // Cut-off at 10:00:05: "…:05.5Z" sorts before "…:05Z" as text but is later.
  auto r = repo_->PruneBefore(Bg(), At(5000));
  ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
  EXPECT_EQ(r.pruned, (traffic::Pruned{1, 1, {"1.request"}}));
  EXPECT_EQ(repo_->Count(Bg(), "").value(), 2);

  auto none = repo_->PruneBefore(Bg(), At(-1000));
  EXPECT_EQ(none.pruned, traffic::Pruned{});
  auto all = repo_->PruneBefore(Bg(), At(6000));
  EXPECT_EQ(all.pruned.through, 3);
  EXPECT_EQ(all.pruned.count, 2);
  EXPECT_EQ(repo_->Count(Bg(), "").value(), 0);
  EXPECT_EQ(Sql("SELECT count(*) FROM exchange_search WHERE exchange_search MATCH 'GET'"), "0");
  EXPECT_EQ(repo_->PruneBefore(Bg(), At(6000)).pruned, traffic::Pruned{});
}

TEST_F(SqliteRepositoryTest, PruneOldest) {
  traffic::Exchange a = Make("a");
  a.request.body.ref = "a.request";
  a.response->body.ref = "a.response";
  traffic::Exchange b = Make("b");
  b.request.body.ref = "b.request";
  b.response->body.ref = "b.response";
  Save({a, b, Make("c")});
  ASSERT_TRUE(repo_->SaveMessages(Bg(), {{"a", 1, "in", "text", 1, {}, "x", false}}).has_value());
  EXPECT_EQ(repo_->PruneOldest(Bg(), 0).pruned, traffic::Pruned{});
  auto two = repo_->PruneOldest(Bg(), 2);
  ASSERT_TRUE(two.status.has_value());
  EXPECT_EQ(two.pruned,
            (traffic::Pruned{2, 2, {"a.request", "b.request", "a.response", "b.response"}}));
  EXPECT_EQ(Sql("SELECT count(*) FROM exchange_messages"), "0");
  auto rest = repo_->PruneOldest(Bg(), 100);
  EXPECT_EQ(rest.pruned, (traffic::Pruned{3, 1, {}}));
  EXPECT_EQ(repo_->PruneOldest(Bg(), 100).pruned, traffic::Pruned{});
}

TEST_F(SqliteRepositoryTest, PruneInChunksKeepsWhatCommittedChunksDeleted) {
  std::vector<traffic::Exchange> batch;
  for (int i = 0; i < 12000; ++i) {
    batch.push_back(Make("c" + std::to_string(i)));
    batch.back().response->body.ref = "c" + std::to_string(i) + ".response";
  }
  Save(batch);
  // A trigger makes the second chunk fail.
  ASSERT_EQ(RawDb(path_).Exec("CREATE TRIGGER stop BEFORE DELETE ON exchanges WHEN "
                              "old.sequence > 5000 BEGIN SELECT RAISE(ABORT, 'стоп'); END"),
            "");
  auto r = repo_->PruneOldest(Bg(), 12000);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_THAT(r.status.error().Text(), HasSubstr("удалить устаревшие обмены: стоп"));
  EXPECT_EQ(r.pruned.through, 5000);
  EXPECT_EQ(r.pruned.count, 5000);
  ASSERT_EQ(r.pruned.refs.size(), 5000u);
  EXPECT_EQ(r.pruned.refs.front(), "c0.response");
  EXPECT_EQ(repo_->Count(Bg(), "").value(), 7000);

  ASSERT_EQ(RawDb(path_).Exec("DROP TRIGGER stop"), "");
  auto rest = repo_->PruneOldest(Bg(), 12000);
  ASSERT_TRUE(rest.status.has_value()) << rest.status.error().Text();
  EXPECT_EQ(rest.pruned.through, 12000);
  EXPECT_EQ(rest.pruned.count, 7000);
  EXPECT_EQ(rest.pruned.refs.size(), 7000u);
  EXPECT_EQ(Sql("SELECT count(*) FROM exchange_search WHERE exchange_search MATCH 'GET'"), "0");
}

TEST_F(SqliteRepositoryTest, Clear) {
  traffic::Exchange p = Make("p");
  p.request.body.ref = "p.request";
  traffic::Exchange c = Make("c");
  c.origin = "client";
  c.response->body.ref = "c.response";
  Save({p, c, Make("p2")});
  ASSERT_TRUE(repo_
                  ->SaveMessages(Bg(), {{"p", 1, "in", "text", 1, {}, "x", false},
                                        {"c", 1, "in", "text", 1, {}, "y", false}})
                  .has_value());

  EXPECT_TRUE(repo_->Clear(Bg(), "").value().empty());
  EXPECT_EQ(repo_->Count(Bg(), "").value(), 3);

  EXPECT_THAT(repo_->Clear(Bg(), "proxy").value(), ElementsAre("p.request"));
  EXPECT_EQ(repo_->Count(Bg(), "").value(), 1);
  EXPECT_EQ(Sql("SELECT exchange_id FROM exchange_messages"), "c");
  EXPECT_EQ(Save({Make("next")})[0].sequence, 4);  // numbering goes on

  EXPECT_THAT(repo_->Clear(Bg(), "client").value(), ElementsAre("c.response"));
  EXPECT_EQ(repo_->Count(Bg(), "").value(), 1);
  EXPECT_THAT(repo_->Clear(Bg(), "proxy").value(), ElementsAre());
  EXPECT_EQ(Save({Make("again")})[0].sequence, 1);  // empty table: numbering restarts
  EXPECT_EQ(Search("get"), (std::vector<int64_t>{1}));
}

TEST_F(SqliteRepositoryTest, Messages) {
  auto msg = [](int64_t seq, std::string body = "m") {
    return traffic::Message{"ws",
                            seq,
                            seq % 2 ? "in" : "out",
                            "text",
                            static_cast<int64_t>(body.size()),
                            std::chrono::microseconds(seq * 1500),
                            body,
                            false};
  };
  EXPECT_TRUE(repo_->SaveMessages(Bg(), {}).has_value());
  ASSERT_TRUE(repo_->SaveMessages(Bg(), {msg(1), msg(2), msg(3)}).has_value());
  ASSERT_TRUE(
      repo_->SaveMessages(Bg(), {msg(2, "changed"), msg(3), msg(4), msg(5, "")}).has_value());
  auto all = repo_->Messages(Bg(), "ws", 0, 0);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 5u);
  EXPECT_EQ((*all)[1].body, "m");
  EXPECT_EQ((*all)[4].body, "");
  EXPECT_EQ((*all)[0], msg(1));
  auto after = repo_->Messages(Bg(), "ws", 2, 0);
  ASSERT_EQ(after->size(), 3u);
  EXPECT_EQ((*after)[0].sequence, 3);
  EXPECT_EQ(repo_->Messages(Bg(), "ws", 0, 2)->size(), 2u);
  EXPECT_TRUE(repo_->Messages(Bg(), "unknown", 0, 10)->empty());

  std::vector<traffic::Message> many;
  for (int64_t i = 10; i < 260; ++i) many.push_back(msg(i));
  ASSERT_TRUE(repo_->SaveMessages(Bg(), many).has_value());
  EXPECT_EQ(repo_->Messages(Bg(), "ws", 0, 5000)->size(), 200u);
  EXPECT_EQ(repo_->Messages(Bg(), "ws", 0, 1000)->size(), 255u);
}

TEST_F(SqliteRepositoryTest, FailedMessageBatchStoresNothing) {
  ASSERT_EQ(RawDb(path_).Exec("CREATE TRIGGER no_close BEFORE INSERT ON exchange_messages WHEN "
                              "new.kind = 'close' BEGIN SELECT RAISE(ABORT, 'нет'); END"),
            "");
  auto st = repo_->SaveMessages(Bg(), {{"ws", 1, "in", "text", 1, {}, "a", false},
                                       {"ws", 2, "in", "close", 0, {}, "", false}});
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().Text(), HasSubstr("записать сообщение 2 обмена ws: нет"));
  EXPECT_TRUE(repo_->Messages(Bg(), "ws", 0, 10)->empty());
}

}  // namespace
}  // namespace vantrell::platform::storage::sqlite
