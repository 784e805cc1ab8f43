#include "internal/platform/storage/sqlite/exchange_query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/platform/storage/sqlite/exchange_repository.h"
#include "internal/platform/storage/sqlite/literal_backfill.h"
#include "internal/platform/storage/sqlite/migrate.h"
#include "internal/platform/storage/sqlite/test_util.h"

namespace vantrell::platform::storage::sqlite {
namespace {

namespace traffic = domain::traffic;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RawDb;
using testing::TempDir;
using testing::Make;

base::Context Bg() { return base::Context::Background(); }

TEST(SqliteSearchPlan, ChoosesBetweenTrigramsAndScan) {
  struct Case {
    std::string text;
    bool ready;
    LiteralMatch want;
    std::string literal;  // the LIKE pattern or the trigram phrase
    std::string match;
  };
  const Case cases[] = {
      {"ab", true, LiteralMatch::kScan, "%ab%", "\"ab\"*"},
      {"abc", true, LiteralMatch::kTrigram, "\"abc\"", "\"abc\"*"},
      {"abc", false, LiteralMatch::kScan, "%abc%", "\"abc\"*"},
      {"ABC", true, LiteralMatch::kTrigram, "\"abc\"", "\"ABC\"*"},
      {"Пр", true, LiteralMatch::kScan, "%пр%", "\"Пр\"*"},
      {"ПРИ", true, LiteralMatch::kTrigram, "\"при\"", "\"ПРИ\"*"},  // characters, not bytes
      {"a\"b", true, LiteralMatch::kTrigram, "\"a\"\"b\"", "\"a\"\"b\"*"},
      {"50%", true, LiteralMatch::kTrigram, "\"50%\"", "\"50%\"*"},
      {"50%", false, LiteralMatch::kScan, "%50\\%%", "\"50%\"*"},
      {"a_b", true, LiteralMatch::kTrigram, "\"a_b\"", "\"a_b\"*"},
      {"!!!", true, LiteralMatch::kTrigram, "\"!!!\"", ""},
      {"   ", true, LiteralMatch::kTrigram, "\"   \"", ""},
      {"NEAR(a*", true, LiteralMatch::kTrigram, "\"near(a*\"", "\"NEAR(a*\"*"},
      {"\xff\xfe"
       "abc",
       true, LiteralMatch::kScan,
       "%\xff\xfe"
       "abc%",
       "\"\xff\xfe"
       "abc\"*"},
      {std::string("ab\0cd", 5), true, LiteralMatch::kNone, "", "\"ab\"* \"cd\"*"},
  };
  for (const auto& c : cases) {
    SearchPlan p = PlanSearch(c.text, c.ready);
    EXPECT_EQ(p.literal, c.want) << c.text;
    EXPECT_EQ(p.literal == LiteralMatch::kTrigram ? p.trigram_phrase : p.like_pattern, c.literal)
        << c.text;
    EXPECT_EQ(p.match_query, c.match) << c.text;
  }
}

TEST(SqliteSearchPlan, ConditionsOfEachPlan) {
  traffic::Filter f;
  f.origin = "proxy";
  f.search = "abc";
  f.host = "h";
  f.before_sequence = 50;
  Conditions scan = BuildConditions(f, PlanSearch(f.search, false), true);
  EXPECT_EQ(scan.sql,
            " WHERE origin = ? AND (lower(host) LIKE ? ESCAPE '\\' OR lower(path) LIKE ? ESCAPE "
            "'\\' OR sequence IN (SELECT rowid FROM exchange_search WHERE exchange_search MATCH "
            "?)) AND host = ? AND sequence < ?");
  EXPECT_EQ(scan.args.size(), 6u);
  Conditions indexed = BuildConditions(f, PlanSearch(f.search, true), true);
  EXPECT_EQ(indexed.sql,
            " WHERE +origin = ? AND (sequence IN (SELECT rowid FROM exchange_literal WHERE "
            "exchange_literal MATCH ? AND rowid < ? UNION ALL SELECT rowid FROM exchange_search "
            "WHERE exchange_search MATCH ? AND rowid < ?)) AND +host = ? AND sequence < ?");
  EXPECT_EQ(indexed.args.size(), 7u);
  f.search = "!!!";
  EXPECT_THAT(BuildConditions(f, PlanSearch(f.search, true), false).sql,
              HasSubstr("(sequence IN (SELECT rowid FROM exchange_literal WHERE exchange_literal "
                        "MATCH ?))"));
  f.search = std::string("\0!", 2);
  EXPECT_THAT(BuildConditions(f, PlanSearch(f.search, true), false).sql, HasSubstr("(0)"));
}


class SqliteIndexTriggersTest : public ::testing::Test {
 protected:
  void Open(bool backfill = true) {
    Options o = DefaultOptions(path_);
    o.backfill = backfill;
    auto db = Database::Open(Bg(), o);
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    db_ = std::move(*db);
    repo_ = std::make_unique<ExchangeRepository>(*db_);
  }
  // Saves and writes the documents, which the tests read directly.
  void Save(std::vector<traffic::Exchange> batch) {
    auto r = repo_->SaveBatch(Bg(), batch);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    ASSERT_TRUE(db_->IndexPending(Bg()).has_value());
  }
  std::vector<int64_t> Search(const std::string& text, const std::string& origin = "") {
    traffic::Filter f;
    f.search = text;
    f.origin = origin;
    auto r = repo_->List(Bg(), f);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    std::vector<int64_t> out;
    for (const auto& s : r.value_or(std::vector<traffic::Summary>{})) out.push_back(s.sequence);
    return out;
  }
  int64_t Count(const std::string& origin) {
    auto n = repo_->Count(Bg(), origin);
    EXPECT_TRUE(n.has_value()) << n.error().Text();
    return n.value_or(-1);
  }
  // A store at schema version 8 holding `n` exchanges "o<i>" with the path "/p<i>", every
  // `client_every`-th of origin "client" (none for 0), the others of "proxy".
  void MakeOlderStore(int n, int client_every) {
    std::vector<MigrationFile> files;
    for (const auto& f : EmbeddedMigrations()) {
      if (f.first < std::string_view("0009")) files.push_back(f);
    }
    auto old = Database::OpenWith(Bg(), DefaultOptions(path_), files);
    ASSERT_TRUE(old.has_value()) << old.error().Text();
    ExchangeRepository repo(**old);
    std::vector<traffic::Exchange> batch;
    for (int i = 0; i < n; ++i) {
      bool client = client_every > 0 && i % client_every == 0;
      batch.push_back(Make("o" + std::to_string(i), client ? "client" : "proxy", "old.test",
                           "/p" + std::to_string(i)));
    }
    ASSERT_TRUE(repo.SaveBatch(Bg(), batch).has_value());
  }
  // Rows of the trigram index matching `phrase`, read past the repository.
  std::string Indexed(const std::string& phrase) {
    return raw_.Query(
        "SELECT coalesce(group_concat(rowid), '') FROM (SELECT rowid FROM exchange_literal "
        "WHERE exchange_literal MATCH '\"" +
        phrase + "\"' ORDER BY rowid)");
  }

  TempDir dir_;
  std::string path_ = dir_.path() + "/w.db";
  std::unique_ptr<Database> db_;
  std::unique_ptr<ExchangeRepository> repo_;
  RawDb raw_{path_};
};

// The pool's connections run with DEFENSIVE on and trusted_schema off: the triggers of the
// file's schema must still keep the index and the counters.
TEST_F(SqliteIndexTriggersTest, KeepIndexAndCountersOfStoredRowsOnly) {
  Open();
  Save({Make("a", "proxy", "Api.Test", "/Users/ИВАН"), Make("b", "client", "b.test", "/x"),
        Make("d", "proxy", "d.test", "/docs/иван")});
  // "a" again is skipped by ON CONFLICT DO NOTHING: neither indexed nor counted.
  Save({Make("c", "proxy", "c.test", "/api"), Make("a", "proxy", "dup.test", "/dup")});
  EXPECT_EQ(Indexed("api"), "1,4");
  EXPECT_EQ(Indexed("/users/ИВАН"), "1");  // lower() folds ASCII letters only
  EXPECT_EQ(Indexed("dup"), "");
  EXPECT_EQ(Count(""), 4);
  EXPECT_EQ(Count("proxy"), 3);
  EXPECT_EQ(Count("client"), 1);
  EXPECT_EQ(Count("uptime"), 0);
  EXPECT_EQ(Search("API"), (std::vector<int64_t>{4, 1}));
  // Inside a word only the literal half matches, and it folds ASCII letters only.
  EXPECT_EQ(Search("ВАН"), (std::vector<int64_t>{3}));
  EXPECT_EQ(Search("rs/ИВ"), (std::vector<int64_t>{}));

  ASSERT_TRUE(repo_->PruneOldest(Bg(), 1).status.has_value());
  EXPECT_EQ(Indexed("api"), "4");
  EXPECT_EQ(Count("proxy"), 2);
  ASSERT_TRUE(repo_->Clear(Bg(), "proxy").has_value());
  EXPECT_EQ(Indexed("api"), "");
  EXPECT_EQ(Count(""), 1);
  EXPECT_EQ(Count("proxy"), 0);
  EXPECT_EQ(raw_.Query("SELECT pending FROM exchange_literal_backfill"), "0");
}

// A store made before the index: searches scan until the backfill is done, saves go on
// meanwhile, and a Clear that restarts the numbering never lets a number be indexed twice.
TEST_F(SqliteIndexTriggersTest, BackfillOfAnOlderStore) {
  MakeOlderStore(25, 5);
  Open(/*backfill=*/false);
  EXPECT_EQ(raw_.Query("SELECT pending FROM exchange_literal_backfill"), "25");
  EXPECT_EQ(Count("proxy"), 20);
  EXPECT_EQ(Count("client"), 5);
  Save({Make("n1", "proxy", "new.test", "/p1")});
  EXPECT_EQ(Search("/p1").size(), 12u);  // scan: /p1, /p10../p19 and the new /p1
  EXPECT_EQ(Indexed("/p1"), "26");

  auto left = BackfillLiteralChunk(Bg(), *db_, 10);
  ASSERT_TRUE(left.has_value()) << left.error().Text();
  EXPECT_EQ(*left, 15);
  EXPECT_EQ(Indexed("/p1"), "16,17,18,19,20,26");
  EXPECT_EQ(Search("/p1").size(), 12u);  // still the scan: the index is not complete

  ASSERT_TRUE(repo_->Clear(Bg(), "client").has_value());
  ASSERT_TRUE(repo_->Clear(Bg(), "proxy").has_value());
  EXPECT_EQ(raw_.Query("SELECT pending FROM exchange_literal_backfill"), "0");
  EXPECT_EQ(Indexed("/p1"), "");
  Save({Make("r1", "proxy", "again.test", "/p1"), Make("r2", "proxy", "again.test", "/p2")});
  left = BackfillLiteralChunk(Bg(), *db_, 10);
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(*left, 0);
  EXPECT_EQ(Indexed("again"), "1,2");
  EXPECT_EQ(Search("again.test"), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(Count(""), 2);
}

TEST_F(SqliteIndexTriggersTest, BackgroundBackfillCompletesAfterOpen) {
  MakeOlderStore(2500, 0);
  Open();
  // Closing waits for the backfill; reopening resumes it. Each chunk commits on its own.
  ASSERT_TRUE(db_->Close().has_value());
  Open();
  bool ready = false;
  for (int i = 0; i < 2000 && !ready; ++i) {
    ASSERT_TRUE(db_->WithConn(Bg(), [&](Conn& c) -> base::Status {
      ready = TrigramReady(c);
      return base::Ok();
    }));
    if (!ready) Bg().WaitFor(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(ready);
  EXPECT_EQ(Indexed("/p2499"), "2500");
  EXPECT_EQ(Search("/p249", "proxy"), (std::vector<int64_t>{2500, 2499, 2498, 2497, 2496, 2495,
                                                            2494, 2493, 2492, 2491, 250}));
}

// A page of a search through the indexes walks the matching numbers downwards: no scan of
// the rows and no sort, whatever the other conditions.
TEST_F(SqliteIndexTriggersTest, IndexedPageNeitherScansNorSorts) {
  Open();
  traffic::Filter f;
  f.origin = "proxy";
  f.search = "needle word";
  f.methods = {"GET"};
  f.status_classes = {"success"};
  f.host = "h";
  f.path_prefix = "/a";
  f.before_sequence = 10;
  Conditions q = BuildListQuery(f, PlanSearch(f.search, true), "id");
  std::string plan = raw_.Query("EXPLAIN QUERY PLAN " + q.sql);  // parameters left unbound
  EXPECT_THAT(plan, HasSubstr("SEARCH exchanges USING INDEX idx_exchanges_sequence (sequence=?)"));
  EXPECT_THAT(plan, Not(HasSubstr("SCAN exchanges")));
  EXPECT_THAT(plan, Not(HasSubstr("TEMP B-TREE")));
}

}  // namespace
}  // namespace vantrell::platform::storage::sqlite
