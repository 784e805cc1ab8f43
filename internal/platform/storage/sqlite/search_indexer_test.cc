#include "internal/platform/storage/sqlite/search_indexer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/platform/storage/sqlite/exchange_repository.h"
#include "internal/platform/storage/sqlite/search.h"
#include "internal/platform/storage/sqlite/search_tail.h"
#include "internal/platform/storage/sqlite/test_util.h"

namespace vantrell::platform::storage::sqlite {
namespace {

namespace traffic = domain::traffic;
using testing::InlineBody;
using testing::Make;
using testing::RawDb;
using testing::TempDir;

base::Context Bg() { return base::Context::Background(); }

// Exchanges whose documents take every turn of the document rules: headers with several
// values and none, textual and other bodies, a body cut inside a character, invalid UTF-8,
// diacritics, Cyrillic, no response and no URL.
std::vector<traffic::Exchange> Varied() {
  std::vector<traffic::Exchange> out;
  auto a = Make("a", "proxy", "Api.Example.com:8443", "/v1/Users?page=2");
  a.request.headers["Authorization"] = {"Bearer tok123"};
  a.request.headers["X-Many"] = {"first", "second"};
  a.request.headers["X-None"] = {};
  a.request.body = InlineBody("{\"name\":\"Café crème\"}", "json");
  a.response.emplace();
  a.response->status_code = 200;
  a.response->headers["Server"] = {"nginx/1.25"};
  a.response->body = InlineBody("<p>Ёлка и ПРИМЕР</p>", "html");
  out.push_back(a);

  auto b = Make("b", "client", "b.test", "/upload");
  b.request.method = "POST";
  b.request.body = InlineBody("needle in binary", "binary");
  b.response.emplace();
  b.response->status_code = 500;
  b.response->body = InlineBody(std::string(65535, 'x') + "é tail", "text");  // cut inside é
  out.push_back(b);

  auto c = Make("c", "proxy", "c.test", "/bad");
  c.request.body = InlineBody("ok \xff\xfe broken hay\xc3", "text");
  out.push_back(c);  // no response

  auto d = Make("d", "proxy", "", "");
  d.request.url.reset();
  d.request.method = "CONNECT";
  out.push_back(d);

  auto e = Make("e", "proxy", "naïve.test", "/a_b/50%/x\"y");
  e.response.emplace();
  e.response->status_code = 404;
  e.response->headers["Content-Type"] = {"text/plain; charset=utf-8"};
  e.response->body = InlineBody("hello world, naïve résumé", "text");
  out.push_back(e);
  return out;
}

class SqliteSearchIndexerTest : public ::testing::Test {
 protected:
  void Open(bool thread) {
    repo_.reset();
    db_.reset();
    Options o = DefaultOptions(path_);
    o.index_behind = thread;
    auto db = Database::Open(Bg(), o);
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    db_ = std::move(*db);
    repo_ = std::make_unique<ExchangeRepository>(*db_);
  }
  void Save(const std::vector<traffic::Exchange>& batch) {
    auto r = repo_->SaveBatch(Bg(), batch);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
  }
  std::string Search(const std::string& text, const std::string& origin = "") {
    traffic::Filter f;
    f.search = text;
    f.origin = origin;
    auto r = repo_->List(Bg(), f);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    std::string out;
    for (const auto& s : r.value_or(std::vector<traffic::Summary>{})) {
      out += (out.empty() ? "" : ",") + s.id;
    }
    return out;
  }
  std::string Endpoints(const std::string& text) {
    traffic::Filter f;
    f.search = text;
    auto r = repo_->Endpoints(Bg(), f);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    std::string out;
    for (const auto& e : r.value_or(std::vector<traffic::Endpoint>{})) {
      out += e.host + e.path + "=" + std::to_string(e.count) + ";";
    }
    return out;
  }
  std::string Raw(const std::string& sql) { return RawDb(path_).Query(sql); }

  TempDir dir_;
  std::string path_ = dir_.path() + "/w.db";
  std::unique_ptr<Database> db_;
  std::unique_ptr<ExchangeRepository> repo_;
};

const char* const kSearches[] = {
    "a",      "é",      "ap",     "api",          "API.example", "users?page",
    "bearer", "tok",    "second", "x-none",       "café",        "cafe",
    "CRÈME",  "ёлка",   "елка",   "пример",       "nginx/1.2",   "needle",
    "hay",    "broken", "tail",   "xxxx",         "connect",     "naive",
    "résumé", "a_b",    "50%",    "x\"y",         "hello world", "world hello",
    "!!!",    " ",      "upload", "content-type", "charset utf"};

// Until the indexer reaches them, exchanges are found on their rows exactly as through their
// documents afterwards, also when only some of them are indexed.
TEST_F(SqliteSearchIndexerTest, TailSearchMatchesIndexedSearch) {
  Open(/*thread=*/false);
  Save(Varied());
  Save({Make("a", "proxy", "dup.test", "/dup")});  // skipped: keeps the first row
  EXPECT_EQ(Raw("SELECT indexed FROM exchange_index_state"), "0");
  EXPECT_EQ(Raw("SELECT count(*) FROM exchange_search"), "0");

  // The rows give back the documents the exchanges had.
  for (const auto& e : Varied()) {
    ASSERT_TRUE(db_->WithConn(Bg(), [&](Conn& c) -> base::Status {
      VT_ASSIGN_OR_RETURN(
          Stmt q, c.Prepare("SELECT " + DocumentColumnsSql() + " FROM exchanges WHERE id = ?"));
      q.Bind(1, e.id);
      VT_ASSIGN_OR_RETURN(bool row, q.Step());
      EXPECT_TRUE(row);
      EXPECT_EQ(ScanDocument(q, 0), SearchDocument(e)) << e.id;
      return base::Ok();
    }));
  }

  std::vector<std::string> tail, half;
  for (const char* s : kSearches) tail.push_back(Search(s) + "|" + Endpoints(s));
  {
    // A writer holding the database does not keep a search of the tail out.
    RawDb writer(path_);
    ASSERT_EQ(writer.Exec("BEGIN IMMEDIATE"), "");
    EXPECT_EQ(Search("nginx"), "a");
    EXPECT_EQ(Search("upload"), "b");
    ASSERT_EQ(writer.Exec("ROLLBACK"), "");
  }
  auto more = IndexChunk(Bg(), *db_, IndexBudget{2, std::chrono::milliseconds(60000)});
  ASSERT_TRUE(more.has_value()) << more.error().Text();
  EXPECT_TRUE(*more);
  EXPECT_EQ(Raw("SELECT indexed FROM exchange_index_state"), "2");
  for (const char* s : kSearches) half.push_back(Search(s) + "|" + Endpoints(s));
  ASSERT_TRUE(db_->IndexPending(Bg()).has_value());
  // Every number issued is covered, the unused one of the skipped duplicate too.
  EXPECT_EQ(Raw("SELECT indexed FROM exchange_index_state"), "6");
  EXPECT_EQ(Raw("SELECT count(*) FROM exchange_search"), "5");
  for (size_t i = 0; i < std::size(kSearches); ++i) {
    std::string indexed = Search(kSearches[i]) + "|" + Endpoints(kSearches[i]);
    EXPECT_EQ(tail[i], indexed) << kSearches[i];
    EXPECT_EQ(half[i], indexed) << kSearches[i];
  }
  EXPECT_EQ(Search("api"), "a");
  EXPECT_EQ(Search("cafe"), "a");
  EXPECT_EQ(Search("tail", "proxy"), "");
}

// One index in memory holds the documents not indexed yet for the searches of every
// connection: a search of an older snapshot, whose mark is below what newer ones dropped or
// whose rows stop short of what they added, still finds each of its own exchanges, and a
// restart of the numbering does not let an earlier exchange's document stand for a new one.
TEST_F(SqliteSearchIndexerTest, UnindexedDocumentsServeOlderAndNewerSnapshots) {
  Open(/*thread=*/false);
  auto batch = [](int from, int to) {
    std::vector<traffic::Exchange> out;
    for (int i = from; i <= to; ++i) {
      auto e = Make("e" + std::to_string(i), "proxy", "h" + std::to_string(i) + ".test", "/");
      e.request.headers["X-Word"] = {"alpha"};
      out.push_back(e);
    }
    return out;
  };
  const std::string alpha = MatchQuery("alpha");
  UnindexedDocuments& unindexed = db_->Unindexed();
  auto match = [&](Conn& c) {
    auto indexed = IndexedThrough(c);
    EXPECT_TRUE(indexed.has_value());
    auto r = unindexed.Match(c, indexed.value_or(0), alpha, {});
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    return r.value_or("");
  };
  auto chunk = [&](int64_t rows) {
    auto more = IndexChunk(Bg(), *db_, IndexBudget{rows, std::chrono::milliseconds(60000)});
    ASSERT_TRUE(more.has_value()) << more.error().Text();
  };
  // What a newer search sees, on another connection of the pool.
  auto newer = [&]() {
    std::string out;
    EXPECT_TRUE(db_->WithConn(Bg(), [&](Conn& c) -> base::Status {
      VT_RETURN_IF_ERROR(c.Exec("BEGIN"));
      out = match(c);
      return c.Exec("ROLLBACK");
    }));
    return out;
  };

  Save(batch(1, 4));
  ASSERT_TRUE(db_->WithConn(Bg(), [&](Conn& old) -> base::Status {
    VT_RETURN_IF_ERROR(old.Exec("BEGIN"));
    EXPECT_EQ(match(old), "[1,2,3,4]");  // its snapshot: 4 exchanges, none indexed
    Save(batch(5, 8));
    chunk(6);
    EXPECT_EQ(newer(), "[7,8]");
    // Below the newer mark and short of the newer rows: it starts over from its own rows.
    EXPECT_EQ(match(old), "[1,2,3,4]");
    EXPECT_EQ(newer(), "[7,8]");
    return old.Exec("ROLLBACK");
  }));

  Save(batch(9, 10));
  ASSERT_TRUE(db_->WithConn(Bg(), [&](Conn& old) -> base::Status {
    VT_RETURN_IF_ERROR(old.Exec("BEGIN"));
    EXPECT_EQ(match(old), "[7,8,9,10]");
    chunk(4);
    EXPECT_EQ(newer(), "[]");
    // Below the newer mark with every row up to it: the rows dropped meanwhile come back.
    EXPECT_EQ(match(old), "[7,8,9,10]");
    EXPECT_EQ(newer(), "[]");
    return old.Exec("ROLLBACK");
  }));
  EXPECT_EQ(Search("alpha"), "e10,e9,e8,e7,e6,e5,e4,e3,e2,e1");

  // A cleared store numbers from 1 again: the documents held for the earlier 1, 2 and 3 do
  // not stand for the new exchange 1.
  ASSERT_TRUE(repo_->Clear(Bg(), "proxy").has_value());
  Save(batch(1, 3));
  EXPECT_EQ(newer(), "[1,2,3]");
  ASSERT_TRUE(repo_->Clear(Bg(), "proxy").has_value());
  auto fresh = Make("fresh", "proxy", "f.test", "/");
  fresh.request.headers["X-Word"] = {"beta"};
  Save({fresh});
  EXPECT_EQ(newer(), "[]");
  EXPECT_EQ(Search("alpha"), "");
  EXPECT_EQ(Search("beta"), "fresh");
  ASSERT_TRUE(db_->IndexPending(Bg()).has_value());
  EXPECT_EQ(Search("beta"), "fresh");
  EXPECT_EQ(newer(), "[]");
}

// Rows pruned or cleared before the indexer reached them leave the indexes sound, and the
// numbering's restart starts the indexer over.
// A page of a search reaches from the exchanges without documents down to indexed ones with
// the same rows, in the same order, whatever its size and cursor, and whether the newest rows
// are matched by a search's own scan or through the shared index in memory.
TEST_F(SqliteSearchIndexerTest, PagesAcrossUnindexedAndIndexedExchanges) {
  Open(/*thread=*/false);
  std::vector<traffic::Exchange> batch;
  for (int i = 1; i <= 9; ++i) {
    // Words in ASCII and outside it (left to the full-text matcher), some rows without them.
    auto e = Make("e" + std::to_string(i), i % 4 == 0 ? "client" : "proxy",
                  i % 3 == 0 ? "other.test" : "alpha.test", "/ёлка" + std::to_string(i % 2));
    if (i != 5) e.request.headers["X-Word"] = {i % 2 ? "alpha Ёлка" : "alphabet"};
    batch.push_back(e);
  }
  Save(batch);
  auto list = [&](const std::string& text, const std::string& origin, int limit, int64_t before) {
    traffic::Filter f;
    f.search = text;
    f.origin = origin;
    f.limit = limit;
    f.before_sequence = before;
    auto r = repo_->List(Bg(), f);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    std::string out;
    for (const auto& x : r.value_or(std::vector<traffic::Summary>{})) out += x.id + ",";
    return out;
  };
  struct Case {
    const char* text;
    const char* origin;
  };
  const Case cases[] = {{"alpha", ""}, {"alpha", "proxy"}, {"ёлка", ""}, {"елка", "proxy"},
                        {"alpha.test", ""}, {"ther", ""}, {"alphab", "client"}};
  auto pages = [&]() {
    std::vector<std::string> out;
    for (const Case& c : cases) {
      for (int limit = 1; limit <= 10; ++limit) {
        for (int64_t before : {0, 10, 9, 7, 5, 4, 2}) {
          out.push_back(list(c.text, c.origin, limit, before));
        }
      }
    }
    return out;
  };
  auto refresh = [&]() {
    ASSERT_TRUE(db_->WithConn(Bg(), [&](Conn& c) -> base::Status {
      VT_RETURN_IF_ERROR(c.Exec("BEGIN"));
      VT_ASSIGN_OR_RETURN(int64_t indexed, IndexedThrough(c));
      VT_ASSIGN_OR_RETURN(bool more, db_->Unindexed().Refresh(c, indexed, -1));
      EXPECT_FALSE(more);
      return c.Exec("ROLLBACK");
    }));
  };
  auto chunk = [&](int64_t rows) {
    auto more = IndexChunk(Bg(), *db_, IndexBudget{rows, std::chrono::milliseconds(60000)});
    ASSERT_TRUE(more.has_value()) << more.error().Text();
  };
  const std::vector<std::string> scanned = pages();  // none indexed, the newest scanned
  refresh();
  const std::vector<std::string> shared = pages();  // the same through the index in memory
  chunk(4);
  const std::vector<std::string> half = pages();
  refresh();
  const std::vector<std::string> half_shared = pages();
  ASSERT_TRUE(db_->IndexPending(Bg()).has_value());
  const std::vector<std::string> indexed = pages();
  EXPECT_EQ(indexed[0], "e9,");
  EXPECT_EQ(list("alpha", "", 10, 0), "e9,e8,e7,e6,e5,e4,e3,e2,e1,");
  EXPECT_EQ(list("alpha", "proxy", 3, 7), "e6,e5,e3,");
  for (size_t i = 0; i < indexed.size(); ++i) {
    EXPECT_EQ(scanned[i], indexed[i]) << i;
    EXPECT_EQ(shared[i], indexed[i]) << i;
    EXPECT_EQ(half[i], indexed[i]) << i;
    EXPECT_EQ(half_shared[i], indexed[i]) << i;
  }
}

TEST_F(SqliteSearchIndexerTest, PruneAndClearBeforeIndexing) {
  Open(/*thread=*/false);
  std::vector<traffic::Exchange> batch;
  for (int i = 0; i < 10; ++i) {
    batch.push_back(Make("e" + std::to_string(i), i % 2 ? "client" : "proxy", "h.test",
                         "/p" + std::to_string(i)));
  }
  Save(batch);
  ASSERT_TRUE(db_->IndexPending(Bg()).has_value());
  Save({Make("n1", "proxy", "new.test", "/fresh"), Make("n2", "client", "new.test", "/fresh")});
  ASSERT_TRUE(repo_->PruneOldest(Bg(), 3).status.has_value());
  ASSERT_TRUE(repo_->Clear(Bg(), "client").has_value());
  EXPECT_EQ(Search("fresh"), "n1");
  ASSERT_TRUE(db_->IndexPending(Bg()).has_value());
  EXPECT_EQ(Search("fresh"), "n1");
  EXPECT_EQ(Search("h.test"), "e8,e6,e4");
  for (const char* table : {"exchange_search", "exchange_literal"}) {
    EXPECT_EQ(RawDb(path_).Exec(std::string("INSERT INTO ") + table + " (" + table +
                                ", rank) VALUES ('integrity-check', 0)"),
              "")
        << table;
  }

  ASSERT_TRUE(repo_->Clear(Bg(), "proxy").has_value());
  EXPECT_EQ(Raw("SELECT indexed FROM exchange_index_state"), "0");
  Save({Make("r1", "proxy", "again.test", "/p1")});
  EXPECT_EQ(Search("again"), "r1");
  ASSERT_TRUE(db_->IndexPending(Bg()).has_value());
  EXPECT_EQ(Raw("SELECT indexed FROM exchange_index_state"), "1");
  EXPECT_EQ(Search("again"), "r1");
  EXPECT_EQ(Search("p1"), "r1");
}

// The indexer's thread writes the documents of saved exchanges, and those left without
// documents by an earlier run when the database opens.
TEST_F(SqliteSearchIndexerTest, ThreadIndexesSavesAndWhatAnEarlierRunLeft) {
  Open(/*thread=*/false);
  Save({Make("left", "proxy", "left.test", "/x")});
  ASSERT_TRUE(db_->Close().has_value());
  Open(/*thread=*/true);
  ASSERT_TRUE(db_->WaitIndexed(std::chrono::seconds(10)));
  EXPECT_EQ(Raw("SELECT indexed FROM exchange_index_state"), "1");
  Save({Make("new", "proxy", "new.test", "/y")});
  ASSERT_TRUE(db_->WaitIndexed(std::chrono::seconds(10)));
  EXPECT_EQ(Raw("SELECT indexed FROM exchange_index_state"), "2");
  EXPECT_EQ(Raw("SELECT group_concat(rowid) FROM exchange_search WHERE exchange_search MATCH "
                "'left OR new'"),
            "1,2");
}

// The index never merges by itself: the merge steps do it, a few pages at a time, and leave
// every search as it was; a prune that leaves no indexed exchange empties the index at once.
TEST_F(SqliteSearchIndexerTest, MergeStepsAndAPruneOfEverything) {
  Open(/*thread=*/false);
  for (int b = 0; b < 20; ++b) {
    std::vector<traffic::Exchange> batch;
    for (int i = 0; i < 5; ++i) {
      const std::string n = std::to_string(b * 5 + i);
      batch.push_back(Make("e" + n, "proxy", "h" + std::to_string(i) + ".test", "/p" + n));
    }
    Save(batch);
    ASSERT_TRUE(db_->IndexPending(Bg()).has_value());
  }
  // At least a segment a batch: a slow machine can end a batch's chunk on its time budget and
  // write it as two.
  const std::string segments = "SELECT count(DISTINCT segid) FROM exchange_search_idx";
  const int written = std::stoi(Raw(segments));
  EXPECT_GE(written, 20);
  const char* const searches[] = {"h3", "p17", "h0.test", "proxy", "p99"};
  std::vector<std::string> before;
  for (const char* q : searches) before.push_back(Search(q));

  int steps = 0;
  while (true) {
    auto merged = MergeStep(Bg(), *db_, 1);
    ASSERT_TRUE(merged.has_value()) << merged.error().Text();
    if (!*merged) break;
    ASSERT_LT(++steps, 1000);
  }
  EXPECT_GT(steps, 0);
  EXPECT_LT(std::stoi(Raw(segments)), written);
  for (size_t i = 0; i < std::size(searches); ++i) EXPECT_EQ(Search(searches[i]), before[i]);
  const std::string check =
      "INSERT INTO exchange_search (exchange_search, rank) VALUES ('integrity-check', 0)";
  EXPECT_EQ(RawDb(path_).Exec(check), "");

  // The newest exchange is not indexed yet; pruning all of the others empties the index.
  Save({Make("late", "proxy", "h3.test", "/late")});
  auto pruned = repo_->PruneOldest(Bg(), 100);
  ASSERT_TRUE(pruned.status.has_value());
  EXPECT_EQ(pruned.pruned.count, 100);
  EXPECT_EQ(Raw(segments), "0");
  EXPECT_EQ(RawDb(path_).Exec(check), "");
  EXPECT_EQ(Search("h3"), "late");
  ASSERT_TRUE(db_->IndexPending(Bg()).has_value());
  EXPECT_EQ(Search("h3"), "late");
  EXPECT_EQ(Raw("SELECT group_concat(rowid) FROM exchange_search WHERE exchange_search MATCH "
                "'h3'"),
            "101");
}

}  // namespace
}  // namespace vantrell::platform::storage::sqlite
