#include "internal/platform/storage/sqlite/exchange_query.h"

#include <algorithm>

#include "internal/base/text.h"
#include "internal/platform/storage/sqlite/search.h"
#include "internal/platform/storage/sqlite/search_indexer.h"
#include "internal/platform/storage/sqlite/search_rows.h"
#include "internal/platform/storage/sqlite/search_tail.h"

namespace vantrell::platform::storage::sqlite {
namespace {

namespace traffic = domain::traffic;

constexpr int kDefaultListLimit = 200;
constexpr int kMaxListLimit = 1000;

constexpr const char* kFullTextIn =
    "sequence IN (SELECT rowid FROM exchange_search WHERE exchange_search MATCH ?)";
constexpr const char* kFullTextRows =
    "SELECT rowid FROM exchange_search WHERE exchange_search MATCH ?";
constexpr const char* kTrigramRows =
    "SELECT rowid FROM exchange_literal WHERE exchange_literal MATCH ?";
constexpr const char* kTailDocumentRows = "SELECT value FROM json_each(?)";
constexpr const char* kTailLiteralRows =
    "SELECT sequence FROM exchanges WHERE sequence > ? AND (lower(host) LIKE ? ESCAPE '\\' OR "
    "lower(path) LIKE ? ESCAPE '\\')";

std::string Placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

int ClampLimit(int limit) {
  return limit >= 1 && limit <= kMaxListLimit ? limit : kDefaultListLimit;
}

// The search condition of a plan, in parentheses. `cursor` (above 0) bounds the numbers that
// the indexes yield.
std::string SearchClause(const SearchPlan& plan, int64_t cursor, std::vector<Arg>& args) {
  if (plan.literal == LiteralMatch::kScan) {
    args.emplace_back(plan.like_pattern);
    args.emplace_back(plan.like_pattern);
    std::string clause = "(lower(host) LIKE ? ESCAPE '\\' OR lower(path) LIKE ? ESCAPE '\\'";
    if (!plan.match_query.empty()) {
      args.emplace_back(plan.match_query);
      if (plan.tail_documents) {
        clause += std::string(" OR sequence IN (") + kFullTextRows + " UNION ALL " +
                  kTailDocumentRows + ")";
        args.emplace_back(plan.tail_matches);
      } else {
        clause += std::string(" OR ") + kFullTextIn;
      }
    }
    return clause + ")";
  }
  if (plan.tail_only && plan.tail_after >= 0 && plan.literal == LiteralMatch::kTrigram) {
    // Only the exchanges without documents yet, the newest: their rows are read newest first
    // and the read stops at the page's end. A list of the numbers whose address matches
    // would read every such row first (tens of thousands behind a full-speed recording).
    std::string clause =
        "(sequence > ? AND (lower(host) LIKE ? ESCAPE '\\' OR lower(path) LIKE ? ESCAPE '\\'";
    args.emplace_back(plan.tail_after);
    args.emplace_back(plan.like_pattern);
    args.emplace_back(plan.like_pattern);
    if (plan.tail_documents) {
      clause += std::string(" OR sequence IN (") + kTailDocumentRows + ")";
      args.emplace_back(plan.tail_matches);
    }
    return clause + "))";
  }
  // One IN over the numbers of both indexes: the planner then walks that list downwards
  // and stops at the page's end, where an OR of two lists would fetch and sort every match.
  std::vector<std::string> sources;
  auto add = [&](const char* rows, const std::string& query) {
    std::string sql = rows;
    args.emplace_back(query);
    if (cursor > 0) {
      sql += " AND rowid < ?";
      args.emplace_back(cursor);
    }
    sources.push_back(std::move(sql));
  };
  if (!plan.tail_only && plan.literal == LiteralMatch::kTrigram) {
    add(kTrigramRows, plan.trigram_phrase);
  }
  if (!plan.tail_only && !plan.match_query.empty()) add(kFullTextRows, plan.match_query);
  // The exchanges without documents yet: few, read directly.
  if (plan.tail_after >= 0 && plan.literal == LiteralMatch::kTrigram) {
    sources.push_back(kTailLiteralRows);
    args.emplace_back(plan.tail_after);
    args.emplace_back(plan.like_pattern);
    args.emplace_back(plan.like_pattern);
  }
  if (plan.tail_documents) {
    sources.push_back(kTailDocumentRows);
    args.emplace_back(plan.tail_matches);
  }
  if (sources.empty()) return "(0)";
  std::string clause = "(sequence IN (";
  for (size_t i = 0; i < sources.size(); ++i) {
    if (i > 0) clause += " UNION ALL ";
    clause += sources[i];
  }
  return clause + "))";
}

}  // namespace

bool HasNewestFirst(const traffic::Filter& f, const SearchPlan& plan) {
  return !f.search.empty() && plan.literal != LiteralMatch::kScan && plan.tail_after >= 0 &&
         (plan.tail_documents || plan.literal == LiteralMatch::kTrigram) &&
         (f.before_sequence <= 0 || f.before_sequence > plan.tail_after + 1);
}

SearchPlan NewestOnly(const SearchPlan& plan) {
  SearchPlan out = plan;
  out.tail_only = true;
  return out;
}

SearchPlan IndexedOnly(const SearchPlan& plan) {
  SearchPlan out = plan;
  out.tail_after = -1;
  out.tail_documents = false;
  out.tail_matches.clear();
  return out;
}

void BindArgs(Stmt& s, const std::vector<Arg>& args, int first) {
  int i = first;
  for (const Arg& a : args) {
    if (std::holds_alternative<int64_t>(a)) {
      s.Bind(i, std::get<int64_t>(a));
    } else if (std::holds_alternative<std::string>(a)) {
      s.Bind(i, std::string_view(std::get<std::string>(a)));
    } else {
      s.BindNull(i);
    }
    ++i;
  }
}

SearchPlan PlanSearch(std::string_view search, bool trigram_ready) {
  SearchPlan plan;
  plan.match_query = MatchQuery(search);
  plan.plain_terms = PlainTerms(search, plan.match_query);
  // A NUL would end the text early inside SQLite; such a text matches no host or path.
  if (search.find('\0') != std::string_view::npos) {
    plan.literal = LiteralMatch::kNone;
    return plan;
  }
  std::string lower = base::ToLower(search);
  // lower() and LIKE of SQLite fold ASCII letters only: the index holds lower(host) and
  // lower(path) with case kept, and the lower-cased text is looked up as it is, so both
  // ways compare the same characters. Invalid UTF-8 is left to the scan, whose reading of
  // it the index would not repeat.
  plan.like_pattern = "%" + EscapeLike(lower) + "%";
  if (trigram_ready && base::ValidUtf8(lower) && base::RuneCount(lower) >= kTrigramMinChars) {
    plan.literal = LiteralMatch::kTrigram;
    plan.trigram_phrase = "\"";
    for (char c : lower) {
      if (c == '"') plan.trigram_phrase.push_back('"');
      plan.trigram_phrase.push_back(c);
    }
    plan.trigram_phrase.push_back('"');
    return plan;
  }
  plan.literal = LiteralMatch::kScan;
  return plan;
}

bool TrigramReady(Conn& c) {
  auto q = c.Prepare("SELECT pending FROM exchange_literal_backfill WHERE id = 1");
  if (!q) return false;
  auto row = q->Step();
  return row && *row && q->Int(0) <= 0;
}

base::Result<SearchPlan> PlanSearchOn(Conn& c, UnindexedDocuments& unindexed,
                                      std::string_view search, bool match_tail) {
  SearchPlan plan = PlanSearch(search, TrigramReady(c));
  VT_ASSIGN_OR_RETURN(int64_t indexed, IndexedThrough(c));
  if (indexed < 0) return plan;
  {
    VT_ASSIGN_OR_RETURN(Stmt tail, c.Prepare("SELECT 1 FROM exchanges WHERE sequence > ? LIMIT 1"));
    tail.Bind(1, indexed);
    VT_ASSIGN_OR_RETURN(bool any, tail.Step());
    if (!any) return plan;
  }
  plan.tail_after = indexed;
  if (match_tail) VT_RETURN_IF_ERROR(MatchTail(c, unindexed, plan));
  return plan;
}

base::Status MatchTail(Conn& c, UnindexedDocuments& unindexed, SearchPlan& plan) {
  if (plan.tail_after < 0 || plan.match_query.empty()) return base::Ok();
  VT_ASSIGN_OR_RETURN(plan.tail_matches, unindexed.Match(c, plan.tail_after, plan.match_query, plan.plain_terms));
  plan.tail_documents = plan.tail_matches != "[]";
  return base::Ok();
}

Conditions BuildConditions(const traffic::Filter& f, const SearchPlan& plan, bool with_cursor) {
  std::vector<std::string> conds;
  Conditions w;
  // With an index answering the search, the numbers it yields drive the query: the unary
  // "+" keeps the planner from walking the origin or host index instead.
  const bool by_index = !f.search.empty() && plan.literal != LiteralMatch::kScan;
  if (!f.origin.empty()) {
    conds.push_back(by_index ? "+origin = ?" : "origin = ?");
    w.args.emplace_back(f.origin);
  }
  if (!f.search.empty()) {
    conds.push_back(SearchClause(plan, with_cursor ? f.before_sequence : 0, w.args));
  }
  if (!f.methods.empty()) {
    conds.push_back("method IN (" + Placeholders(f.methods.size()) + ")");
    for (const auto& m : f.methods) w.args.emplace_back(base::ToUpper(m));
  }
  if (!f.status_classes.empty()) {
    // The unary "+" keeps the planner from reading through the status index and sorting:
    // walking the numbers in order finds a page sooner.
    conds.push_back("+status_class IN (" + Placeholders(f.status_classes.size()) + ")");
    for (const auto& c : f.status_classes) w.args.emplace_back(c);
  }
  if (!f.host.empty()) {
    conds.push_back(by_index ? "+host = ?" : "host = ?");
    w.args.emplace_back(f.host);
  }
  if (!f.path_prefix.empty()) {
    conds.push_back("path LIKE ? ESCAPE '\\'");
    w.args.emplace_back(EscapeLike(f.path_prefix) + "%");
  }
  if (with_cursor && f.before_sequence > 0) {
    conds.push_back("sequence < ?");
    w.args.emplace_back(f.before_sequence);
  }
  for (size_t i = 0; i < conds.size(); ++i) {
    w.sql += i == 0 ? " WHERE " : " AND ";
    w.sql += conds[i];
  }
  return w;
}

int ListLimit(const traffic::Filter& f) { return ClampLimit(f.limit); }

Conditions BuildListQuery(const traffic::Filter& f, const SearchPlan& plan,
                          std::string_view columns) {
  Conditions w = BuildConditions(f, plan, true);
  w.sql = "SELECT " + std::string(columns) + " FROM exchanges" + w.sql +
          " ORDER BY sequence DESC LIMIT ?";
  w.args.emplace_back(static_cast<int64_t>(ClampLimit(f.limit)));
  return w;
}

base::Result<int64_t> CountExchanges(Conn& c, const traffic::Origin& origin) {
  auto q = origin.empty()
               ? c.Prepare("SELECT coalesce(sum(count), 0) FROM exchange_counts")
               : c.Prepare("SELECT coalesce(sum(count), 0) FROM exchange_counts WHERE origin = ?");
  if (!q) return base::Fail(q.error());
  if (!origin.empty()) q->Bind(1, std::string_view(origin));
  VT_ASSIGN_OR_RETURN(bool row, q->Step());
  return row ? q->Int(0) : int64_t{0};
}

}  // namespace vantrell::platform::storage::sqlite
