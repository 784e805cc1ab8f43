// A search matched on the rows themselves: the newest rows that pass a filter are read one by
// one and each is matched through the document the indexer would write for it. A search of one
// or two letters matches most documents, and FTS5 without a prefix index merges the lists of
// every term with that prefix before it yields one row; reading the newest rows fills such a
// page sooner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/domain/traffic/repository.h"
#include "internal/platform/storage/sqlite/exchange_query.h"
#include "internal/platform/storage/sqlite/sqlite.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vantrell::platform::storage::sqlite {

// Documents matched against a full-text query in a private index in memory with the tokenizer
// of "exchange_search", so that the query means there what it means in the stored index.
class DocumentMatcher {
 public:
  DocumentMatcher() = default;
  ~DocumentMatcher();
  DocumentMatcher(const DocumentMatcher&) = delete;
  DocumentMatcher& operator=(const DocumentMatcher&) = delete;

  base::Status Add(int64_t rowid, std::string_view document);
  // The rowids of the documents added since the last call that match `query` (a MatchQuery
  // text), in no particular order; those documents are dropped.
  base::Result<std::vector<int64_t>> TakeMatches(std::string_view query);

 private:
  base::Status Open();
  base::Status Exec(const char* sql);

  sqlite3* mem_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

// How a document answers a plain full-text query without an index.
enum class PlainMatch { kYes, kNo, kUnknown };

// The lower-cased words of `search` when its full-text query `match_query` is plain: every
// word ASCII letters and digits only (short enough that FTS5 keeps it whole), so that each is
// one prefix term and all must match. Empty otherwise.
std::vector<std::string> PlainTerms(std::string_view search, std::string_view match_query);

// Whether `document` matches the plain query of `terms`, as the tokenizer of "exchange_search"
// reads it: a token starts at an ASCII letter or digit after the start of the text or after an
// ASCII character that is neither, and ASCII letters fold to lower case. A document that is all
// ASCII (without NUL) is answered either way; another one only when every term starts a token
// after such a separator, else kUnknown (its other letters are left to the tokenizer).
PlainMatch MatchPlain(const std::vector<std::string>& terms, std::string_view document);

// Whether a page of `f` may be read by walking its newest rows: a search answered by the scan
// with a full-text half.
bool WalksNewestRows(const domain::traffic::Filter& f, const SearchPlan& plan);

// What the walk of the newest rows found.
struct NewestMatches {
  std::vector<domain::traffic::Summary> page;
  // The page is final: it is full, or no row below was left to read.
  bool complete = false;
  // Otherwise: the rows numbered from `below` up were read (and matched `found` times), and
  // the rest of the page is that of the list query below `below`.
  int64_t below = 0;
  int64_t found = 0;
};

// The newest rows of `f` (a filter for which WalksNewestRows holds, planned as `plan` in the
// snapshot of `c`) matched one by one, exactly as the list query would match them, until the
// page is full or the rows read suggest that the matches are too sparse for the walk to pay.
// A row whose summary does not read takes its place among the matches but is left out of the
// page, as the list query's reader leaves it out. An error of the index in memory is
// returned as an error: the caller then runs the list query.
base::Result<NewestMatches> WalkNewestRows(Conn& c, const domain::traffic::Filter& f,
                                           const SearchPlan& plan);

}  // namespace vantrell::platform::storage::sqlite
