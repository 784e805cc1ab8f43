// The search documents of the exchanges the indexer has not reached yet, in one full-text index
// in memory that every connection of the pool shares. A search brings it up to the rows of its
// own snapshot (adding the exchanges saved since any search last did, dropping those the
// indexer has passed) and matches its full-text query there. So a search costs the indexed
// query plus the documents saved since the last search, whichever connection it runs on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
  base::Result<std::string> Match(Conn& c, int64_t indexed, std::string_view query);
  // Brings the index up to `c`'s snapshot as Match does, matching nothing: run behind the
  // saves, so that a search after a burst adds only what was saved since. Call it inside
  // `c`'s read transaction.
  base::Status Refresh(Conn& c, int64_t indexed);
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

  // Match, or Refresh without a query.
  base::Result<std::string> Run(Conn& c, int64_t indexed, std::optional<std::string_view> query);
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
