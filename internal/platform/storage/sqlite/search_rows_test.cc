#include "internal/platform/storage/sqlite/search_rows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "internal/platform/storage/sqlite/exchange_columns.h"
#include "internal/platform/storage/sqlite/exchange_repository.h"
#include "internal/platform/storage/sqlite/search.h"
#include "internal/platform/storage/sqlite/search_indexer.h"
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

// Words of the bodies and headers: prefixes at and inside tokens, after letters outside ASCII,
// with diacritics, combining marks, invalid UTF-8, "е" and "ё".
const char* const kWords[] = {
    "zip",   "Zinc",        "ka",     "kalo",      "amazing", "9zi",     "_zi",
    "xzi",   "\xc3\xa9zi",  "лzi",    "z\xc3\xad", "ёжик",    "ежевика", "Ёлка",
    "zi-ka", "a\xcc\x81zi", "zi\xff", "wombat",    "7ka",     "kappa",   "ZIGZAG",
    "обзор", "plain",       "ZI_KA",  "е",         "ё"};

traffic::Exchange Generated(int i, std::mt19937& rng) {
  auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
  const std::string host = i % 13 == 0   ? "zimbra.test"
                           : i % 17 == 0 ? "qxhost.test"
                                         : "svc" + std::to_string(i % 3) + ".test";
  const std::string path = i % 11 == 0 ? "/qxpath" : "/api/v" + std::to_string(i % 2) + "/item";
  auto e = Make("x" + std::to_string(i), i % 5 == 4 ? "client" : "proxy", host, path);
  static const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE"};
  e.request.method = kMethods[i % 4];
  e.request.headers["X-Word"] = {word()};
  std::string body;
  const int words = static_cast<int>(rng() % 6);
  for (int k = 0; k < words; ++k) body += word() + (rng() % 2 ? " " : ", ");
  // Sparse enough that a page of 200 is left to the list query after the 256th row, itself a
  // match when read from the newest.
  if (i % 16 == 0) body += "kqrare";
  e.request.body = InlineBody(body, i % 10 == 0 ? "binary" : "json");
  if (i % 7 != 3) {
    e.response.emplace();
    e.response->status_code = i % 6 == 0 ? 404 : 200;
    e.response->headers["Server"] = {i % 2 ? "nginx" : word()};
    e.response->body = InlineBody(word() + " " + word(), "text");
  }
  return e;
}

class SqliteSearchRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o = DefaultOptions(path_);
    o.index_behind = false;  // the test indexes what it wants indexed
    auto db = Database::Open(Bg(), o);
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    db_ = std::move(*db);
    repo_ = std::make_unique<ExchangeRepository>(*db_);
  }

  // The page of the list query alone, read as the list read it before it walked rows.
  std::vector<int64_t> QueryPage(const traffic::Filter& f) {
    std::vector<int64_t> out;
    auto st = db_->WithConn(Bg(), [&](Conn& c) -> base::Status {
      VT_RETURN_IF_ERROR(c.Exec("BEGIN"));
      auto read = [&]() -> base::Status {
        VT_ASSIGN_OR_RETURN(SearchPlan plan, PlanSearchOn(c, db_->Unindexed(), f.search));
        Conditions query = BuildListQuery(f, plan, SummaryColumnsSql());
        VT_ASSIGN_OR_RETURN(Stmt q, c.Prepare(query.sql));
        BindArgs(q, query.args);
        while (true) {
          VT_ASSIGN_OR_RETURN(bool row, q.Step());
          if (!row) return base::Ok();
          if (auto s = ScanSummary(q)) out.push_back(s->sequence);
        }
      };
      base::Status result = read();
      (void)c.Exec("ROLLBACK");
      return result;
    });
    EXPECT_TRUE(st.has_value()) << st.error().Text();
    return out;
  }

  std::vector<int64_t> ListPage(const traffic::Filter& f) {
    std::vector<int64_t> out;
    auto r = repo_->List(Bg(), f);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    for (const auto& s : r.value_or(std::vector<traffic::Summary>{})) out.push_back(s.sequence);
    return out;
  }

  TempDir dir_;
  std::string path_ = dir_.path() + "/w.db";
  std::unique_ptr<Database> db_;
  std::unique_ptr<ExchangeRepository> repo_;
};

// Every page of a short search, walked with its cursor to the end, lists what the list query
// alone lists: dense and sparse matches, matches in the host or path only, in bodies only, in
// rows the indexer has not reached yet, with the other filters, and a row that does not read.
TEST_F(SqliteSearchRowsTest, PagesAreThoseOfTheListQuery) {
  std::mt19937 rng(7);
  constexpr int kRows = 1200;
  for (int from = 0; from < kRows; from += 100) {
    std::vector<traffic::Exchange> batch;
    for (int i = from; i < from + 100; ++i) batch.push_back(Generated(i, rng));
    auto saved = repo_->SaveBatch(Bg(), batch);
    ASSERT_TRUE(saved.has_value()) << saved.error().Text();
  }
  // The newest 300 stay without documents.
  auto more = IndexChunk(Bg(), *db_, IndexBudget{kRows - 300, std::chrono::minutes(10)});
  ASSERT_TRUE(more.has_value()) << more.error().Text();
  ASSERT_TRUE(*more);
  RawDb raw(path_);
  ASSERT_EQ(raw.Query("SELECT indexed FROM exchange_index_state"), "900");
  ASSERT_EQ(raw.Exec("UPDATE exchanges SET started_at = 'garbage' WHERE sequence IN (1000, 20)"),
            "");

  auto filter = [](int limit) {
    traffic::Filter f;
    f.limit = limit;
    return f;
  };
  std::vector<traffic::Filter> filters;
  filters.push_back(filter(50));
  filters.push_back(filter(200));
  auto f = filter(30);
  f.origin = "proxy";
  f.methods = {"get", "POST"};
  filters.push_back(f);
  f = filter(20);
  f.status_classes = {"client-error"};
  f.host = "svc0.test";
  filters.push_back(f);
  f = filter(40);
  f.path_prefix = "/api/v1";
  f.before_sequence = 700;
  filters.push_back(f);
  f = filter(7);
  f.origin = "client";
  filters.push_back(f);

  const char* const searches[] = {"z",     "zi", "ZI",     "zi ka",  "ё",        "е",
                                  "ёж",    "qx", "wombat", "kq",     "\xc3\xa9", "9",
                                  "zi-ka", "к",  "ka zi",  "zi\xff", "n"};
  for (const char* search : searches) {
    for (traffic::Filter page : filters) {
      page.search = search;
      const bool whole = page.origin.empty() && page.host.empty() && page.path_prefix.empty();
      size_t listed = 0;
      for (int n = 0; n < kRows; ++n) {
        const std::vector<int64_t> want = QueryPage(page);
        ASSERT_EQ(ListPage(page), want)
            << "search " << search << ", page below " << page.before_sequence;
        if (want.empty()) break;
        listed += want.size();
        page.before_sequence = want.back();
      }
      if (std::string_view(search) == "zi" && whole) {
        EXPECT_GT(listed, 500u);  // dense: the walk fills the pages
      }
    }
  }
}

// Where the plain reading of a document answers, it answers as the index does: documents made
// of pieces that put letters, digits, separators, letters outside ASCII, combining marks,
// invalid bytes and NUL around the terms.
TEST(SearchRowsPlainTest, PlainMatchAgreesWithTheIndex) {
  const std::string pieces[] = {"zi", "Zi",       "ZIP",      "z",    "i",
                                "ka", "K",        "9",        "_",    "-",
                                " ",  "\n",       "x",        "0",    "\xc3\xa9",
                                "л",  "\xcc\x81", "\xc3\xad", "\xff", std::string(1, '\0'),
                                "\"", "Ё"};
  std::mt19937 rng(3);
  std::vector<std::string> docs;
  for (int i = 0; i < 2000; ++i) {
    std::string doc;
    const int n = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) doc += pieces[rng() % std::size(pieces)];
    docs.push_back(doc);
  }
  for (const char* search : {"zi", "Z", "9", "zi ka", "ZIp", "k", "0 x"}) {
    const std::string query = MatchQuery(search);
    const std::vector<std::string> terms = PlainTerms(search, query);
    ASSERT_FALSE(terms.empty()) << search;
    DocumentMatcher matcher;
    for (size_t i = 0; i < docs.size(); ++i) {
      ASSERT_TRUE(matcher.Add(static_cast<int64_t>(i + 1), docs[i]).has_value());
    }
    auto matched = matcher.TakeMatches(query);
    ASSERT_TRUE(matched.has_value()) << matched.error().Text();
    std::vector<bool> hit(docs.size() + 1, false);
    for (int64_t id : *matched) hit[static_cast<size_t>(id)] = true;
    size_t answered = 0;
    for (size_t i = 0; i < docs.size(); ++i) {
      const PlainMatch m = MatchPlain(terms, docs[i]);
      if (m == PlainMatch::kUnknown) continue;
      ++answered;
      EXPECT_EQ(m == PlainMatch::kYes, hit[i + 1]) << search << " in \"" << docs[i] << "\"";
    }
    EXPECT_GT(answered, docs.size() / 4) << search;
  }
  // Queries that are not plain are left to the index.
  for (const char* search : {"zi-ka", "ёж", "é", "a\"b", "zi\xff"}) {
    EXPECT_TRUE(PlainTerms(search, MatchQuery(search)).empty()) << search;
  }
}

}  // namespace
}  // namespace vantrell::platform::storage::sqlite
