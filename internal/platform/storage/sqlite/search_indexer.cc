#include "internal/platform/storage/sqlite/search_indexer.h"

#include <algorithm>
#include <utility>

#include "internal/platform/storage/sqlite/exchange_repository.h"
#include "internal/platform/storage/sqlite/search.h"
#include "internal/platform/storage/sqlite/search_tail.h"

namespace vantrell::platform::storage::sqlite {
namespace {

namespace traffic = domain::traffic;
using base::Fail;
using base::Wrap;

// Method, host and path come first: ScanDocument and the indexer read them by these places.
constexpr const char* kDocumentColumns =
    "method, host, path, request_headers, request_body, request_media_kind, response_headers, "
    "response_body, response_media_kind";

}  // namespace

const std::string& DocumentColumnsSql() {
  static const std::string sql = kDocumentColumns;
  return sql;
}

std::string ScanDocument(const Stmt& s, int first) {
  // A row without a response stores "{}" and no body for it, which adds nothing: the same
  // document as with no response at all.
  auto request_headers = DecodeHeader(s.View(first + 3));
  auto response_headers = DecodeHeader(s.View(first + 6));
  if (request_headers && response_headers) {
    DocumentParts p{s.View(first),      s.View(first + 1), s.View(first + 2),
                    &*request_headers,  s.View(first + 4), s.View(first + 5),
                    &*response_headers, s.View(first + 7), s.View(first + 8)};
    return SearchDocumentOf(p);
  }
  // Header texts this program did not write (the file was edited elsewhere) go in as they
  // are, so that one such row cannot hold the index back.
  static const traffic::Header kNone;
  DocumentParts p{s.View(first), s.View(first + 1), s.View(first + 2),
                  &kNone,        s.View(first + 4), s.View(first + 5),
                  &kNone,        s.View(first + 7), s.View(first + 8)};
  std::string doc = SearchDocumentOf(p);
  doc.append(s.View(first + 3)).push_back('\n');
  doc.append(s.View(first + 6)).push_back('\n');
  return doc;
}

base::Result<int64_t> IndexedThrough(Conn& c) {
  auto q = c.Prepare("SELECT indexed FROM exchange_index_state WHERE id = 1");
  if (!q) return int64_t{-1};  // a database from before documents were written behind
  VT_ASSIGN_OR_RETURN(bool row, q->Step());
  return row ? q->Int(0) : int64_t{-1};
}

base::Result<bool> IndexWithin(Conn& c, const IndexBudget& budget) {
  // Read on the writers' turn: nothing is saved, pruned or cleared meanwhile.
  VT_ASSIGN_OR_RETURN(int64_t indexed, IndexedThrough(c));
  if (indexed < 0) return false;
  auto rows = c.Prepare("SELECT sequence, id, " + DocumentColumnsSql() +
                        " FROM exchanges WHERE sequence > ?1 ORDER BY sequence LIMIT ?2");
  if (!rows) return Fail(Wrap("выбрать обмены для индекса", rows.error()));
  auto search = c.Prepare("INSERT INTO exchange_search (rowid, content) VALUES (?, ?)");
  if (!search) return Fail(Wrap("подготовить поисковый индекс", search.error()));
  auto literal = c.Prepare(
      "INSERT INTO exchange_literal (rowid, host, path) VALUES (?1, lower(?2), lower(?3))");
  if (!literal) return Fail(Wrap("подготовить поисковый индекс", literal.error()));
  rows->Bind(1, indexed).Bind(2, std::max<int64_t>(1, budget.rows));
  const auto deadline = std::chrono::steady_clock::now() + budget.time;
  int64_t last = indexed, n = 0;
  bool more = false;
  while (true) {
    auto row = rows->Step();
    if (!row) return Fail(Wrap("выбрать обмены для индекса", row.error()));
    if (!*row) break;
    const int64_t sequence = rows->Int(0);
    const std::string id = rows->Text(1);
    search->Bind(1, sequence).Bind(2, ScanDocument(*rows, 2));
    auto st = search->Exec();
    search->Reset();
    if (st) {
      literal->Bind(1, sequence).Bind(2, rows->View(3)).Bind(3, rows->View(4));
      st = literal->Exec();
      literal->Reset();
    }
    if (!st) return Fail(base::Wrapf(st.error(), "проиндексировать обмен {}", id));
    last = sequence;
    if (++n >= budget.rows || std::chrono::steady_clock::now() >= deadline) {
      more = true;
      break;
    }
  }
  if (!more) {
    // Every row above the mark is indexed now: so are the numbers issued without a row
    // (an exchange already stored under its ID leaves its number unused).
    auto issued = c.Prepare("SELECT value FROM exchange_sequence WHERE id = 1");
    if (!issued) return Fail(Wrap("записать состояние индекса", issued.error()));
    auto row = issued->Step();
    if (!row) return Fail(Wrap("записать состояние индекса", row.error()));
    if (*row) last = std::max(last, issued->Int(0));
  }
  auto mark = c.Prepare("UPDATE exchange_index_state SET indexed = ? WHERE id = 1");
  if (!mark) return Fail(Wrap("записать состояние индекса", mark.error()));
  mark->Bind(1, last);
  if (auto st = mark->Exec(); !st) return Fail(Wrap("записать состояние индекса", st.error()));
  return more;
}

base::Result<bool> IndexChunk(const base::Context& ctx, Database& db, const IndexBudget& budget) {
  bool more = false;
  VT_RETURN_IF_ERROR(db.WithTransaction(ctx, [&](Conn& c) -> base::Status {
    VT_ASSIGN_OR_RETURN(more, IndexWithin(c, budget));
    return base::Ok();
  }));
  return more;
}

namespace {

base::Result<bool> MergeTable(const base::Context& ctx, Database& db, const char* table,
                              int pages) {
  bool merged = false;
  VT_RETURN_IF_ERROR(db.WithTransaction(ctx, [&](Conn& c) -> base::Status {
    auto q = c.Prepare(std::string("INSERT INTO ") + table + " (" + table +
                       ", rank) VALUES ('merge', ?)");
    if (!q) return Fail(Wrap("объединить сегменты поискового индекса", q.error()));
    q->Bind(1, static_cast<int64_t>(pages == 0 ? 1 : pages));
    // The index writes its pages only when it merged something.
    const int64_t before = c.TotalChanges();
    if (auto st = q->Exec(); !st) {
      return Fail(Wrap("объединить сегменты поискового индекса", st.error()));
    }
    merged = c.TotalChanges() - before > 1;
    return base::Ok();
  }));
  return merged;
}

}  // namespace

base::Result<bool> MergeStep(const base::Context& ctx, Database& db, int pages) {
  return MergeTable(ctx, db, "exchange_search", pages);
}

base::Result<bool> MergeLiteralStep(const base::Context& ctx, Database& db, int pages) {
  return MergeTable(ctx, db, "exchange_literal", pages);
}

SearchIndexer::SearchIndexer(Database& db, Timing timing) : db_(db), timing_(timing) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
  thread_ = std::thread([this] { Loop(); });
  refresher_ = std::thread([this] { RefreshLoop(); });
}

SearchIndexer::~SearchIndexer() {
  cancel_();
  {
    std::lock_guard lock(mu_);
    cv_.notify_all();
    refresh_cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  if (refresher_.joinable()) refresher_.join();
}

void SearchIndexer::Nudge(int64_t n) {
  std::lock_guard lock(mu_);
  const auto now = Clock::now();
  if (!pending_) first_save_ = now;
  pending_ = true;
  refresh_ = true;
  waiting_ += n;
  idle_ = false;
  last_save_ = now;
  cv_.notify_all();
  refresh_cv_.notify_all();
}

bool SearchIndexer::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return idle_cv_.wait_for(lock, limit, [&] { return idle_; });
}

void SearchIndexer::Loop() {
  std::unique_lock lock(mu_);
  // After a chunk that left rows behind while writers are busy, the indexer waits as long
  // as the chunk took: the writers keep at least half of the time.
  Clock::time_point not_before = Clock::now();
  while (!ctx_.Done()) {
    if (!pending_) {
      idle_ = true;
      idle_cv_.notify_all();
      cv_.wait(lock, [&] { return pending_ || ctx_.Done(); });
      continue;
    }
    const auto now = Clock::now();
    const auto quiet_at = last_save_ == Clock::time_point::min() ? now : last_save_ + timing_.quiet;
    const auto at = waiting_ >= timing_.backlog
                        ? not_before
                        : std::max(not_before, std::min(quiet_at, first_save_ + timing_.lag));
    if (now < at) {
      cv_.wait_until(lock, at);
      continue;
    }
    pending_ = false;
    waiting_ = 0;
    const auto oldest = first_save_;
    lock.unlock();
    const auto started = Clock::now();
    auto more = IndexChunk(ctx_, db_, IndexBudget{});
    const bool merging = more && Merge();
    const auto took = Clock::now() - started;
    lock.lock();
    if (more && !*more && !merging) continue;
    // Rows are left: those of a chunk that ran out of budget, or of one that failed (tried
    // again a second later; searches read the rows meanwhile); or merging is.
    pending_ = true;
    first_save_ = oldest;
    const auto end = Clock::now();
    if (!more) {
      not_before = end + std::chrono::seconds(1);
    } else if (last_save_ != Clock::time_point::min() && end - last_save_ < timing_.quiet) {
      not_before = end + took;
    } else {
      not_before = end;
    }
  }
  idle_cv_.notify_all();
}

void SearchIndexer::RefreshLoop() {
  std::unique_lock lock(mu_);
  while (!ctx_.Done()) {
    if (!std::exchange(refresh_, false)) {
      refresh_cv_.wait(lock, [&] { return refresh_ || ctx_.Done(); });
      continue;
    }
    if (!db_.Unindexed().SearchedWithin(kRefreshWhileSearched)) continue;
    lock.unlock();
    while (!ctx_.Done() && RefreshStep()) {
    }
    lock.lock();
  }
}

bool SearchIndexer::RefreshStep() {
  // In a read transaction of its own: the rows and the mark of one snapshot, and the pool's
  // connection held for one step only. A failure leaves the work to the next search.
  bool more = false;
  (void)db_.WithConn(ctx_, [&](Conn& c) -> base::Status {
    VT_RETURN_IF_ERROR(c.Exec("BEGIN"));
    auto indexed = IndexedThrough(c);
    base::Status st = base::Ok();
    if (indexed && *indexed >= 0) {
      auto step = db_.Unindexed().Refresh(c, *indexed, kRefreshStepRows);
      if (step) {
        more = *step;
      } else {
        st = base::Fail(step.error());
      }
    }
    (void)c.Exec("COMMIT");
    return st;
  });
  return more;
}

bool SearchIndexer::Merge() {
  // Each step is a transaction of its own: a writer that asked meanwhile goes first.
  const auto until = Clock::now() + timing_.merging;
  while (!ctx_.Done()) {
    auto merged = MergeStep(ctx_, db_, timing_.merge_pages);
    if (!merged || !*merged) return false;  // a failed step is tried after the next chunk
    if (Clock::now() >= until) return true;
  }
  return false;
}

}  // namespace vantrell::platform::storage::sqlite
