#include "internal/platform/storage/sqlite/search_rows.h"

#include <sqlite3.h>

#include <algorithm>

#include "internal/platform/storage/sqlite/exchange_columns.h"
#include "internal/platform/storage/sqlite/memory_index.h"
#include "internal/platform/storage/sqlite/search_indexer.h"

namespace vantrell::platform::storage::sqlite {
namespace {

namespace traffic = domain::traffic;
using base::Fail;

// The walk reads at most this many rows before it leaves the rest of the page to the list
// query, and hands at most this many bytes of documents to the index in memory (tokenizing
// costs about a quarter of a millisecond for a document of 6 KB: the bound is roughly what
// the list query costs on a large store). Every kCheckRows rows, and every kBatchBytes of
// documents handed to the index in memory, it checks whether the matches found so far would
// fill the page within both bounds.
constexpr int64_t kWalkRows = 3000;
constexpr size_t kWalkIndexBytes = size_t{2} << 20;
constexpr int64_t kCheckRows = 256;
constexpr size_t kBatchBytes = size_t{128} << 10;

// Terms longer than this are left to the index: FTS5 cuts very long tokens.
constexpr size_t kMaxPlainTerm = 64;


bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

unsigned char LowerAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The number of columns SummaryColumnsSql() lists (plain names joined by ", ").
int SummaryColumnCount() {
  static const int n = [] {
    const std::string& sql = SummaryColumnsSql();
    return static_cast<int>(std::count(sql.begin(), sql.end(), ',')) + 1;
  }();
  return n;
}

}  // namespace

DocumentMatcher::~DocumentMatcher() {
  sqlite3_finalize(insert_);
  if (mem_ != nullptr) sqlite3_close_v2(mem_);
}

base::Status DocumentMatcher::Exec(const char* sql) { return ExecMemoryIndex(mem_, sql); }

base::Status DocumentMatcher::Open() {
  if (mem_ != nullptr) return base::Ok();
  VT_ASSIGN_OR_RETURN(mem_, OpenMemoryIndex());
  if (auto st = Exec((std::string("CREATE VIRTUAL TABLE docs USING ") + kMemoryIndexTable).c_str());
      !st) {
    sqlite3_close_v2(mem_);
    mem_ = nullptr;
    return st;
  }
  return base::Ok();
}

base::Status DocumentMatcher::Add(int64_t rowid, std::string_view document) {
  VT_RETURN_IF_ERROR(Open());
  // The documents of one batch go in one transaction (one segment), which TakeMatches rolls
  // back once it has read the matches.
  if (sqlite3_get_autocommit(mem_) != 0) VT_RETURN_IF_ERROR(Exec("BEGIN"));
  int rc = SQLITE_OK;
  if (insert_ == nullptr) {
    rc = sqlite3_prepare_v3(mem_, "INSERT INTO docs (rowid, content) VALUES (?, ?)", -1,
                            SQLITE_PREPARE_PERSISTENT, &insert_, nullptr);
  }
  if (rc == SQLITE_OK) {
    sqlite3_bind_int64(insert_, 1, rowid);
    sqlite3_bind_text(insert_, 2, document.data(), static_cast<int>(document.size()),
                      SQLITE_STATIC);
    rc = sqlite3_step(insert_);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    sqlite3_reset(insert_);
    sqlite3_clear_bindings(insert_);
  }
  if (rc != SQLITE_OK) return Fail(MemoryIndexError(mem_, rc));
  return base::Ok();
}

base::Result<std::vector<int64_t>> DocumentMatcher::TakeMatches(std::string_view query) {
  std::vector<int64_t> out;
  if (mem_ == nullptr || sqlite3_get_autocommit(mem_) != 0) return out;
  sqlite3_stmt* match = nullptr;
  int rc =
      sqlite3_prepare_v2(mem_, "SELECT rowid FROM docs WHERE docs MATCH ?", -1, &match, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(match, 1, query.data(), static_cast<int>(query.size()), SQLITE_STATIC);
    while ((rc = sqlite3_step(match)) == SQLITE_ROW) out.push_back(sqlite3_column_int64(match, 0));
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  base::Status st = rc == SQLITE_OK ? base::Ok() : base::Status(Fail(MemoryIndexError(mem_, rc)));
  sqlite3_finalize(match);
  if (auto rolled = Exec("ROLLBACK"); !rolled && st) st = rolled;
  if (!st) return Fail(st.error());
  return out;
}

std::vector<std::string> PlainTerms(std::string_view search, std::string_view match_query) {
  std::vector<std::string> terms;
  std::string query;
  size_t pos = 0;
  while (pos < search.size()) {
    const auto c = static_cast<unsigned char>(search[pos]);
    if (IsAsciiSpace(c)) {
      ++pos;
      continue;
    }
    std::string term;
    for (; pos < search.size() && !IsAsciiSpace(static_cast<unsigned char>(search[pos])); ++pos) {
      const auto w = static_cast<unsigned char>(search[pos]);
      if (!IsAsciiAlnum(w)) return {};
      term.push_back(static_cast<char>(LowerAscii(w)));
    }
    if (term.size() > kMaxPlainTerm) return {};
    if (!query.empty()) query.push_back(' ');
    query.append("\"").append(search.substr(pos - term.size(), term.size())).append("\"*");
    terms.push_back(std::move(term));
  }
  // The same words as the full-text query reads, or the query is left to the index.
  if (terms.empty() || query != match_query) return {};
  return terms;
}

PlainMatch MatchPlain(const std::vector<std::string>& terms, std::string_view document) {
  const auto* d = reinterpret_cast<const unsigned char*>(document.data());
  const size_t n = document.size();
  bool plain = true;  // ASCII without NUL
  for (size_t i = 0; i < n && plain; ++i) plain = d[i] != 0 && d[i] < 0x80;
  for (const std::string& term : terms) {
    bool found = false;
    for (size_t i = 0; i + term.size() <= n && !found; ++i) {
      // A token starts here only after an ASCII separator (a letter outside ASCII would join
      // the token before).
      if (!IsAsciiAlnum(d[i]) || (i > 0 && (d[i - 1] >= 0x80 || IsAsciiAlnum(d[i - 1])))) {
        continue;
      }
      size_t k = 0;
      while (k < term.size() && LowerAscii(d[i + k]) == static_cast<unsigned char>(term[k])) ++k;
      found = k == term.size();
    }
    if (!found) return plain ? PlainMatch::kNo : PlainMatch::kUnknown;
  }
  return PlainMatch::kYes;
}

bool WalksNewestRows(const traffic::Filter& f, const SearchPlan& plan) {
  return !f.search.empty() && plan.literal == LiteralMatch::kScan && !plan.match_query.empty();
}

base::Result<NewestMatches> WalkNewestRows(Conn& c, const traffic::Filter& f,
                                           const SearchPlan& plan) {
  const int64_t limit = ListLimit(f);
  traffic::Filter others = f;
  others.search.clear();
  Conditions w = BuildConditions(others, SearchPlan{}, /*with_cursor=*/true);
  // The summary, the number, the literal half of the search (the list query's own LIKE), then
  // what the document is made of.
  const int k = SummaryColumnCount();
  const std::string sql = "SELECT " + SummaryColumnsSql() +
                          ", sequence, lower(host) LIKE ? ESCAPE '\\' OR lower(path) LIKE ? "
                          "ESCAPE '\\', " +
                          DocumentColumnsSql() + " FROM exchanges" + w.sql +
                          " ORDER BY sequence DESC LIMIT ?";
  std::vector<Arg> args;
  args.emplace_back(plan.like_pattern);
  args.emplace_back(plan.like_pattern);
  args.insert(args.end(), w.args.begin(), w.args.end());
  args.emplace_back(kWalkRows);
  VT_ASSIGN_OR_RETURN(Stmt q, c.Prepare(sql));
  BindArgs(q, args);

  const std::vector<std::string> terms = PlainTerms(f.search, plan.match_query);
  enum class State { kNo, kYes, kPending };
  struct Row {
    int64_t sequence = 0;
    State state = State::kNo;
    std::optional<traffic::Summary> summary;  // of a row that matches or may match
  };
  std::vector<Row> rows;
  std::vector<size_t> pending;  // rows whose documents wait in the matcher
  DocumentMatcher matcher;
  int64_t yes = 0;
  size_t batch_bytes = 0, indexed_bytes = 0;
  bool ended = false, sparse = false;

  auto resolve = [&]() -> base::Status {
    if (pending.empty()) return base::Ok();
    VT_ASSIGN_OR_RETURN(std::vector<int64_t> matched, matcher.TakeMatches(plan.match_query));
    std::sort(matched.begin(), matched.end());
    for (size_t at : pending) {
      Row& r = rows[at];
      const bool hit = std::binary_search(matched.begin(), matched.end(), r.sequence);
      r.state = hit ? State::kYes : State::kNo;
      if (hit) {
        ++yes;
      } else {
        r.summary.reset();
      }
    }
    pending.clear();
    batch_bytes = 0;
    return base::Ok();
  };
  // Whether the matches so far (every row read decided) would fill the page only beyond the
  // bounds.
  auto too_sparse = [&]() {
    const auto walked = static_cast<double>(rows.size());
    const auto hits = static_cast<double>(yes);
    if (hits <= 0) return true;
    const double rows_needed = walked * static_cast<double>(limit) / hits;
    return rows_needed > static_cast<double>(kWalkRows) ||
           static_cast<double>(indexed_bytes) * rows_needed / walked >
               static_cast<double>(kWalkIndexBytes);
  };

  while (yes < limit) {
    VT_ASSIGN_OR_RETURN(bool more, q.Step());
    if (!more) {
      ended = true;
      break;
    }
    Row r;
    r.sequence = q.Int(k);
    if (q.Int(k + 1) != 0) {
      r.state = State::kYes;
    } else {
      const std::string doc = ScanDocument(q, k + 2);
      const PlainMatch m = terms.empty() ? PlainMatch::kUnknown : MatchPlain(terms, doc);
      if (m == PlainMatch::kUnknown) {
        VT_RETURN_IF_ERROR(matcher.Add(r.sequence, doc));
        r.state = State::kPending;
        batch_bytes += doc.size();
        indexed_bytes += doc.size();
      } else {
        r.state = m == PlainMatch::kYes ? State::kYes : State::kNo;
      }
    }
    if (r.state != State::kNo) {
      // A row that does not read is listed by no page, but counts toward its limit.
      auto s = ScanSummary(q);
      if (s) r.summary = std::move(*s);
    }
    if (r.state == State::kYes) ++yes;
    if (r.state == State::kPending) pending.push_back(rows.size());
    rows.push_back(std::move(r));
    // The density is checked every kCheckRows rows and every batch of documents, with every
    // row read decided.
    const bool check = rows.size() % kCheckRows == 0 || batch_bytes >= kBatchBytes;
    if (check || yes + static_cast<int64_t>(pending.size()) >= limit) {
      VT_RETURN_IF_ERROR(resolve());
    }
    if (yes < limit && (indexed_bytes >= kWalkIndexBytes || (check && too_sparse()))) {
      sparse = true;
      break;
    }
  }
  VT_RETURN_IF_ERROR(resolve());

  NewestMatches out;
  for (const Row& r : rows) {
    if (out.found == limit) break;
    if (r.state != State::kYes) continue;
    ++out.found;
    if (r.summary) out.page.push_back(*r.summary);
  }
  // The statement's own bound ends it as the last row would.
  const bool exhausted = ended && static_cast<int64_t>(rows.size()) < kWalkRows;
  out.complete = out.found == limit || (exhausted && !sparse);
  if (!out.complete) out.below = rows.empty() ? 0 : rows.back().sequence;
  return out;
}

}  // namespace vantrell::platform::storage::sqlite
