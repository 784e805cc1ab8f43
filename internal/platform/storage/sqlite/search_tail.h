// The search documents of the exchanges the indexer has not reached yet, in one full-text index
// in memory that every connection of the pool shares. A refresh behind the saves (while
// searches are being made) and each search bring it up to the rows of their snapshot (adding
// the exchanges saved since, dropping those the indexer has passed); a search matches its
// full-text query there, and matches the newest few rows the refresh has not reached on the
// rows themselves. So a search costs the indexed query plus a scan of the latest saves,
// whichever connection it runs on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/storage/sqlite/sqlite.h"

struct sqlite3;

namespace vantrell::platform::storage::sqlite {

class UnindexedDocuments {
 public:
  UnindexedDocuments() = default;
  ~UnindexedDocuments();
  UnindexedDocuments(const UnindexedDocuments&) = delete;
  UnindexedDocuments& operator=(const UnindexedDocuments&) = delete;

  // The numbers of the exchanges of `c`'s snapshot numbered above `indexed` (the mark read in
  // the same snapshot) whose documents match `query` (a MatchQuery text), as a JSON array of
  // integers. Call it inside `c`'s read transaction. Its index holds what a search of any
  // snapshot needs: it may list numbers that snapshot does not have, never miss one it has.
  // `plain_terms` (PlainTerms of the search, maybe empty) let the newest rows be matched
  // without the full-text index where their documents allow it.
  base::Result<std::string> Match(Conn& c, int64_t indexed, std::string_view query,
                                  const std::vector<std::string>& plain_terms);
  // Brings the index up to `c`'s snapshot as Match does, matching nothing, adding at most
  // `max_rows` exchanges' documents; true when more are left. Run behind the saves in short
  // steps, so that a search finds the index nearly up to date and waits for one step at most.
  // Call it inside `c`'s read transaction.
  base::Result<bool> Refresh(Conn& c, int64_t indexed, int64_t max_rows);
  // Whether Match ran within `window`.
  bool SearchedWithin(std::chrono::steady_clock::duration window) const;
  // Drops every document: the database file was replaced by another.
  void Forget();

 private:
  // Documents are written into tables of at most kPartRows each, so that the exchanges the
  // indexer has passed go a whole table at a time (dropping them one by one costs about what
  // writing them did).
  struct Part {
    std::string table;
    int64_t low = 0;  // holds exchanges numbered in (low, high]
    int64_t high = 0;
    int64_t rows = 0;
  };
  static constexpr int64_t kPartRows = 256;
  // A search scans at most this many of the newest rows itself; past it, it adds their
  // documents to the shared index, as the next searches need them too.
  static constexpr int64_t kScanRows = 2000;

  // Match, or Refresh without a query (adding up to `max_rows` numbers; `more` tells whether
  // the snapshot has more).
  base::Result<std::string> Run(Conn& c, int64_t indexed, std::optional<std::string_view> query,
                                const std::vector<std::string>& plain_terms,
                                int64_t max_rows = -1, bool* more = nullptr);
  // Appends to `out` (a JSON array being written) the numbers of `c`'s rows numbered in
  // (after, through] whose documents match `query`, without the shared index.
  static base::Status ScanNewest(Conn& c, int64_t after, int64_t through, std::string_view query,
                                 const std::vector<std::string>& plain_terms, std::string& out);
  base::Status Open();
  base::Status Exec(const std::string& sql);
  // A new empty part at the front or the back of `parts_`.
  base::Result<Part*> NewPart(bool front, int64_t low);
  // Drops every document.
  base::Status Clear();
  // Adds the documents of `c`'s rows numbered in (after, through]: into a new part at the
  // front, or at the back, starting a new part whenever one is full.
  base::Status Add(Conn& c, int64_t after, int64_t through, bool front);
  // Drops the parts that hold only exchanges numbered up to `through`.
  base::Status DropThrough(int64_t through);

  std::mutex mu_;
  // When Match last ran (steady clock ticks; 0: never).
  std::atomic<int64_t> searched_at_{0};
  sqlite3* mem_ = nullptr;
  // The parts hold the document of every exchange numbered in (low_, high_] of the numbering
  // `restarts_` (and maybe some below low_): high_ is the numbering's counter in a snapshot
  // that added them, in which every exchange numbered up to it was visible.
  int64_t restarts_ = -1;
  int64_t low_ = 0;
  int64_t high_ = 0;
  std::deque<Part> parts_;
  int64_t next_table_ = 0;
};

}  // namespace vantrell::platform::storage::sqlite
