// The read side of the exchange list: how a search text is matched (full-text index, trigram
// index of hosts and paths, or a scan of the rows) and the WHERE clause of a traffic Filter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/domain/traffic/repository.h"
#include "internal/platform/storage/sqlite/sqlite.h"

namespace vantrell::platform::storage::sqlite {

// A statement argument: NULL, an integer or a text.
using Arg = std::variant<std::monostate, int64_t, std::string>;
// Binds `args` to consecutive parameters from `first`.
void BindArgs(Stmt& s, const std::vector<Arg>& args, int first = 1);

// Search texts of at least this many characters are found in hosts and paths through the
// trigram index (a trigram needs three).
inline constexpr size_t kTrigramMinChars = 3;

// How the literal half of a search (the search text as a substring of the lower-cased host
// or path) is answered.
enum class LiteralMatch {
  kNone,     // matches nothing (the text holds a NUL, which SQLite would cut the text at)
  kScan,     // LIKE on every row's lower(host) and lower(path)
  kTrigram,  // the trigram index "exchange_literal"
};

struct SearchPlan {
  LiteralMatch literal = LiteralMatch::kScan;
  // kScan: "%" + the lower-cased text, LIKE-escaped, + "%".
  std::string like_pattern;
  // kTrigram: an FTS5 phrase of the lower-cased text ("..." with inner quotes doubled).
  std::string trigram_phrase;
  // The full-text query of the text; empty when no word qualifies (no full-text half).
  std::string match_query;
  // Its words when each can be matched on a document without the index (PlainTerms).
  std::vector<std::string> plain_terms;
  // Exchanges numbered above this have no documents yet (-1: none such) and are matched on
  // their rows: the literal half by the scan, the full-text half through their documents in
  // the pool's UnindexedDocuments, whose matching numbers `tail_matches` lists (a JSON array;
  // `tail_documents` when it lists any).
  int64_t tail_after = -1;
  bool tail_documents = false;
  std::string tail_matches;
  // Only the exchanges above `tail_after` are matched (see NewestOnly).
  bool tail_only = false;
};

// Whether a page of `f` planned as `plan` (its tail matched) may be read in two parts: the
// exchanges without documents yet, newest first, then the indexed ones below them. So it may
// when the search is answered by the indexes and the page reaches above the indexed ones.
bool HasNewestFirst(const domain::traffic::Filter& f, const SearchPlan& plan);
// The plan matching only the exchanges above its `tail_after`.
SearchPlan NewestOnly(const SearchPlan& plan);
// The plan matching only the exchanges up to its `tail_after` (the page then ends there).
SearchPlan IndexedOnly(const SearchPlan& plan);

// The plan for a non-empty search text. The trigram index replaces the scan only when it is
// `trigram_ready` (fully built) and gives exactly the rows the scan gives: a valid UTF-8 text
// of at least kTrigramMinChars characters once lower-cased.
SearchPlan PlanSearch(std::string_view search, bool trigram_ready);

// Whether the trigram index covers every stored exchange (its backfill is done). False when
// it cannot tell, so that a search falls back to the scan.
bool TrigramReady(Conn& c);

class UnindexedDocuments;

// The plan of a non-empty search text on this connection, with the exchanges that have no
// documents yet (matched through `unindexed`, or later by MatchTail when not `match_tail`).
// Run it and the query in one read transaction, so that both see the same rows.
base::Result<SearchPlan> PlanSearchOn(Conn& c, UnindexedDocuments& unindexed,
                                      std::string_view search, bool match_tail = true);
// Matches the documents of the exchanges without documents yet for a plan made without
// `match_tail`, in the same read transaction.
base::Status MatchTail(Conn& c, UnindexedDocuments& unindexed, SearchPlan& plan);

// The conditions of a Filter: " WHERE ..." (or empty) and its arguments.
struct Conditions {
  std::string sql;
  std::vector<Arg> args;
};
// `plan` is the plan of `f.search` (ignored when the search is empty). The paging cursor is
// added only `with_cursor`.
Conditions BuildConditions(const domain::traffic::Filter& f, const SearchPlan& plan,
                           bool with_cursor);

// The page size of the list: the filter's limit when it is 1..1000, else 200.
int ListLimit(const domain::traffic::Filter& f);

// "SELECT <columns> FROM exchanges <conditions> ORDER BY sequence DESC LIMIT ?" for a page
// of the list, with the limit (1..1000, else 200) as the last argument.
Conditions BuildListQuery(const domain::traffic::Filter& f, const SearchPlan& plan,
                          std::string_view columns);

// The number of stored exchanges of `origin` (all for the empty origin), read from the
// counters kept by triggers.
base::Result<int64_t> CountExchanges(Conn& c, const domain::traffic::Origin& origin);

}  // namespace vantrell::platform::storage::sqlite
