// Search documents written behind the save. A batch stores only its rows; the indexer then
// reads the rows that have no documents yet (those numbered above "exchange_index_state")
// and writes their full-text and trigram rows in larger transactions, on the writers' turn
// like any other writer. Until it has reached a row, searches read that row directly, so a
// search never misses an exchange; rows without documents at open are indexed then.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/platform/storage/sqlite/sqlite.h"

namespace vantrell::platform::storage::sqlite {

// The columns a search document is built from, in the order ScanDocument reads them.
const std::string& DocumentColumnsSql();
// The search document of the current row of a statement that selected DocumentColumnsSql()
// from column `first`: the same text that SearchDocument gives for the exchange stored there.
std::string ScanDocument(const Stmt& s, int first);

// The number below which every exchange has its documents and above which none has; -1 when
// the database keeps documents in the batch's own transaction (no such state).
base::Result<int64_t> IndexedThrough(Conn& c);

// How much one indexing transaction does at most.
struct IndexBudget {
  int64_t rows = 2000;
  std::chrono::milliseconds time{100};
};

// Exchanges saved but not yet indexed at most: beyond it a save indexes the oldest of them in
// its own transaction. Searches read the exchanges not indexed yet through one index in
// memory that adds only what was saved since the last search, so a backlog costs them
// little; the bound keeps that index, and what an open after a long burst indexes, within
// reason. It is far above what bursts leave: writing documents costs about four times what
// writing the rows does, and a save that wrote them would record at a fraction of its speed.
inline constexpr int64_t kMaxIndexBacklog = 50000;

// Indexes, in the write transaction of `c`, the next exchanges without documents, oldest
// first, within `budget`. True when more are left.
base::Result<bool> IndexWithin(Conn& c, const IndexBudget& budget);

// Indexes, in one write transaction, the next exchanges without documents, oldest first,
// within `budget`. True when more are left.
base::Result<bool> IndexChunk(const base::Context& ctx, Database& db, const IndexBudget& budget);

// Merges up to `pages` leaf pages of the full-text index's segments in one write
// transaction (the index never merges on its own, so that no writing statement carries a
// merge). A negative count merges toward one segment, whatever the levels hold. True when
// it merged something: more may be left.
base::Result<bool> MergeStep(const base::Context& ctx, Database& db, int pages);

// The same for the trigram index of hosts and paths, which forgets a deleted exchange by
// writing what to take away beside what it holds: until merged, deleting traffic makes it
// larger, not smaller.
base::Result<bool> MergeLiteralStep(const base::Context& ctx, Database& db, int pages);

// Runs IndexChunk on a thread of its own, each chunk followed by merge steps. Saves nudge it; it
// waits until the writers pause
// (`quiet`), the oldest unindexed save is `lag` old or `backlog` exchanges wait, so that a
// burst is stored at the rate of its rows and indexed right after (searches read the rows
// meanwhile, and the backlog bounds what they read). A failure leaves the rows for a retry
// a second later. Destroying it stops it between or inside a chunk (that chunk rolls back)
// and waits for it.
// While searches were made this recently, a thread of the indexer keeps the shared index in
// memory of the exchanges not indexed yet up with the saves, whatever the indexer is doing, in
// steps of at most kRefreshStepRows exchanges (a search that comes meanwhile waits for one step
// and adds what was saved since).
inline constexpr std::chrono::seconds kRefreshWhileSearched{60};
inline constexpr int64_t kRefreshStepRows = 64;

class SearchIndexer {
 public:
  struct Timing {
    std::chrono::milliseconds quiet{250};
    // Documents follow the saves within a few seconds, in chunks that leave the writers at
    // least half of the time; chunks of a few thousand rows cost less per row than small
    // ones taken between every few batches.
    std::chrono::milliseconds lag{3000};
    int64_t backlog = 5000;
    int merge_pages = 32;                    // per merge step
    std::chrono::milliseconds merging{100};  // merge steps after one chunk, at most
  };
  SearchIndexer(Database& db, Timing timing);
  ~SearchIndexer();
  SearchIndexer(const SearchIndexer&) = delete;
  SearchIndexer& operator=(const SearchIndexer&) = delete;

  // `n` exchanges were saved.
  void Nudge(int64_t n);
  // Waits until no exchange is left without documents, or `limit` passed (false then).
  bool WaitIdle(std::chrono::milliseconds limit);

 private:
  using Clock = std::chrono::steady_clock;
  void Loop();
  // Brings the shared index in memory of the exchanges not indexed yet up to the saves, while
  // searches are being made: a search then adds only what was saved since.
  void RefreshLoop();
  // One step of it, in a read transaction of its own; true when more are left.
  bool RefreshStep();
  // Merge steps until none is left or the time for them is up; true when some are left.
  bool Merge();

  Database& db_;
  const Timing timing_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::condition_variable refresh_cv_;
  bool pending_ = true;  // look at once: the last run may have left rows behind
  bool idle_ = false;
  int64_t waiting_ = 0;  // saved since the last chunk began
  bool refresh_ = false;  // saved since the index in memory was last brought up
  Clock::time_point first_save_ = Clock::now();
  Clock::time_point last_save_ = Clock::time_point::min();
  std::thread thread_;
  std::thread refresher_;
};

}  // namespace vantrell::platform::storage::sqlite
