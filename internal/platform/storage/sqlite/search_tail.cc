#include "internal/platform/storage/sqlite/search_tail.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>

#include "internal/platform/storage/sqlite/memory_index.h"
#include "internal/platform/storage/sqlite/search_indexer.h"
#include "internal/platform/storage/sqlite/search_rows.h"

namespace vantrell::platform::storage::sqlite {
namespace {

using base::Fail;
using base::Wrap;


// One statement of the index in memory, finalized when destroyed.
class MemStmt {
 public:
  MemStmt(sqlite3* db, const char* sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~MemStmt() { sqlite3_finalize(stmt_); }
  MemStmt(const MemStmt&) = delete;
  MemStmt& operator=(const MemStmt&) = delete;

  base::Status Ready() const {
    if (rc_ != SQLITE_OK) return Fail(MemoryIndexError(db_, rc_));
    return base::Ok();
  }
  sqlite3_stmt* get() const { return stmt_; }
  // One step: true when a row is ready.
  base::Result<bool> Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return Fail(MemoryIndexError(db_, rc));
  }
  base::Status Run() {
    VT_ASSIGN_OR_RETURN(bool row, Step());
    (void)row;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return base::Ok();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

}  // namespace

UnindexedDocuments::~UnindexedDocuments() {
  if (mem_ != nullptr) sqlite3_close_v2(mem_);
}

base::Status UnindexedDocuments::Exec(const std::string& sql) { return ExecMemoryIndex(mem_, sql); }

base::Status UnindexedDocuments::Open() {
  if (mem_ != nullptr) return base::Ok();
  VT_ASSIGN_OR_RETURN(mem_, OpenMemoryIndex());
  return base::Ok();
}

base::Result<UnindexedDocuments::Part*> UnindexedDocuments::NewPart(bool front, int64_t low) {
  Part part;
  part.table = "tail_" + std::to_string(next_table_++);
  part.low = part.high = low;
  VT_RETURN_IF_ERROR(Exec("CREATE VIRTUAL TABLE " + part.table + " USING " + kMemoryIndexTable));
  if (front) {
    parts_.push_front(std::move(part));
    return &parts_.front();
  }
  parts_.push_back(std::move(part));
  return &parts_.back();
}

void UnindexedDocuments::Forget() {
  // The next search starts over, as for another numbering.
  std::lock_guard lock(mu_);
  restarts_ = -1;
}

base::Status UnindexedDocuments::Clear() {
  while (!parts_.empty()) {
    const std::string table = parts_.front().table;
    parts_.pop_front();
    VT_RETURN_IF_ERROR(Exec("DROP TABLE " + table));
  }
  return base::Ok();
}

base::Status UnindexedDocuments::Add(Conn& c, int64_t after, int64_t through, bool front) {
  if (through <= after) return base::Ok();
  VT_ASSIGN_OR_RETURN(Stmt rows, c.Prepare("SELECT sequence, " + DocumentColumnsSql() +
                                           " FROM exchanges WHERE sequence > ?1 AND sequence "
                                           "<= ?2 ORDER BY sequence"));
  rows.Bind(1, after).Bind(2, through);
  Part* part = nullptr;
  if (front) {
    VT_ASSIGN_OR_RETURN(part, NewPart(true, after));
  } else if (!parts_.empty() && parts_.back().rows < kPartRows) {
    part = &parts_.back();
  } else {
    VT_ASSIGN_OR_RETURN(part, NewPart(false, after));
  }
  std::optional<MemStmt> insert;
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, rows.Step());
    if (!row) break;
    if (!front && part->rows >= kPartRows) {
      insert.reset();
      VT_ASSIGN_OR_RETURN(part, NewPart(false, part->high));
    }
    if (!insert) {
      insert.emplace(mem_,
                     ("INSERT INTO " + part->table + " (rowid, content) VALUES (?, ?)").c_str());
      VT_RETURN_IF_ERROR(insert->Ready());
    }
    const int64_t sequence = rows.Int(0);
    const std::string doc = ScanDocument(rows, 1);
    sqlite3_bind_int64(insert->get(), 1, sequence);
    sqlite3_bind_text(insert->get(), 2, doc.data(), static_cast<int>(doc.size()), SQLITE_STATIC);
    VT_RETURN_IF_ERROR(insert->Run());
    part->high = sequence;
    ++part->rows;
  }
  // The part covers the numbers up to `through`, those without a row included.
  part->high = std::max(part->high, through);
  if (front && parts_.size() > 1) part->high = parts_[1].low;
  return base::Ok();
}

base::Status UnindexedDocuments::DropThrough(int64_t through) {
  while (!parts_.empty() && parts_.front().high <= through) {
    const std::string table = parts_.front().table;
    parts_.pop_front();
    VT_RETURN_IF_ERROR(Exec("DROP TABLE " + table));
  }
  return base::Ok();
}

base::Result<bool> UnindexedDocuments::Refresh(Conn& c, int64_t indexed, int64_t max_rows) {
  bool more = false;
  VT_ASSIGN_OR_RETURN(std::string none, Run(c, indexed, std::nullopt, {}, max_rows, &more));
  return more;
}

base::Result<std::string> UnindexedDocuments::Match(Conn& c, int64_t indexed,
                                                    std::string_view query,
                                                    const std::vector<std::string>& plain_terms) {
  searched_at_.store(std::chrono::steady_clock::now().time_since_epoch().count());
  return Run(c, indexed, query, plain_terms);
}

bool UnindexedDocuments::SearchedWithin(std::chrono::steady_clock::duration window) const {
  const int64_t at = searched_at_.load();
  if (at == 0) return false;
  return std::chrono::steady_clock::now().time_since_epoch().count() - at <= window.count();
}

base::Result<std::string> UnindexedDocuments::Run(Conn& c, int64_t indexed,
                                                  std::optional<std::string_view> query,
                                                  const std::vector<std::string>& plain_terms,
                                                  int64_t max_rows, bool* more) {
  // Read in the caller's snapshot: every exchange numbered up to the counter is visible in it
  // (numbers are issued and committed in order, on the writers' turn).
  int64_t counter = indexed, restarts = 0;
  {
    VT_ASSIGN_OR_RETURN(Stmt q,
                        c.Prepare("SELECT value, restarts FROM exchange_sequence WHERE id = 1"));
    VT_ASSIGN_OR_RETURN(bool row, q.Step());
    if (row) {
      counter = std::max(counter, q.Int(0));
      restarts = q.Int(1);
    }
  }
  std::unique_lock lock(mu_);
  VT_RETURN_IF_ERROR(Open());
  // A search leaves the newest few rows (those the refresh behind the saves has not reached)
  // to a scan of its own, outside the lock: matching them costs a fraction of what adding
  // their documents does, and the refresh adds them meanwhile.
  int64_t scan_from = -1;
  auto update = [&]() -> base::Status {
    // Another numbering, a mark past all it holds, or an older snapshot that cannot fill
    // what lies below the held range: start over from this snapshot.
    if (restarts != restarts_ || indexed > high_ || (indexed < low_ && counter < low_)) {
      VT_RETURN_IF_ERROR(Clear());
      restarts_ = restarts;
      low_ = high_ = indexed;
    }
    VT_RETURN_IF_ERROR(Exec("BEGIN"));
    if (indexed < low_) {
      // An older snapshot whose mark is below what the others dropped already.
      VT_RETURN_IF_ERROR(Add(c, indexed, low_, /*front=*/true));
      low_ = indexed;
    } else if (indexed > low_) {
      VT_RETURN_IF_ERROR(DropThrough(indexed));
      low_ = parts_.empty() ? indexed : std::min(indexed, parts_.front().low);
      if (parts_.empty()) high_ = std::max(high_, indexed);
    }
    if (query && counter > high_ && counter - high_ <= kScanRows) {
      scan_from = high_;
    } else if (counter > high_) {
      // Every number up to the counter is visible in this snapshot, so a step may stop
      // anywhere below it.
      const int64_t through =
          max_rows > 0 && counter - high_ > max_rows ? high_ + max_rows : counter;
      VT_RETURN_IF_ERROR(Add(c, high_, through, /*front=*/false));
      high_ = through;
      if (more != nullptr) *more = through < counter;
    }
    return Exec("COMMIT");
  };
  if (auto st = update(); !st) {
    if (sqlite3_get_autocommit(mem_) == 0) (void)Exec("ROLLBACK");
    // What it holds is unknown now: the tables go, and the next search starts over.
    parts_.clear();
    sqlite3_close_v2(mem_);
    mem_ = nullptr;
    restarts_ = -1;
    return Fail(Wrap("дополнить поисковый индекс новыми обменами", st.error()));
  }
  std::string out = "[";
  if (!query) return out + "]";
  for (const Part& part : parts_) {
    if (part.high <= indexed || part.rows == 0) continue;
    MemStmt match(mem_, ("SELECT rowid FROM " + part.table + " WHERE " + part.table +
                         " MATCH ?1 AND rowid > ?2")
                            .c_str());
    if (auto st = match.Ready(); !st) return Fail(Wrap("искать в новых обменах", st.error()));
    sqlite3_bind_text(match.get(), 1, query->data(), static_cast<int>(query->size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(match.get(), 2, indexed);
    while (true) {
      auto row = match.Step();
      if (!row) return Fail(Wrap("искать в новых обменах", row.error()));
      if (!*row) break;
      if (out.size() > 1) out.push_back(',');
      out.append(std::to_string(sqlite3_column_int64(match.get(), 0)));
    }
  }
  lock.unlock();
  if (scan_from >= 0) {
    if (auto st = ScanNewest(c, scan_from, counter, *query, plain_terms, out); !st) {
      return Fail(Wrap("искать в новых обменах", st.error()));
    }
  }
  out.push_back(']');
  return out;
}

base::Status UnindexedDocuments::ScanNewest(Conn& c, int64_t after, int64_t through,
                                            std::string_view query,
                                            const std::vector<std::string>& plain_terms,
                                            std::string& out) {
  VT_ASSIGN_OR_RETURN(Stmt rows, c.Prepare("SELECT sequence, " + DocumentColumnsSql() +
                                           " FROM exchanges WHERE sequence > ?1 AND sequence "
                                           "<= ?2 ORDER BY sequence"));
  rows.Bind(1, after).Bind(2, through);
  auto append = [&](int64_t sequence) {
    if (out.size() > 1) out.push_back(',');
    out.append(std::to_string(sequence));
  };
  DocumentMatcher matcher;
  bool pending = false;
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, rows.Step());
    if (!row) break;
    const int64_t sequence = rows.Int(0);
    const std::string doc = ScanDocument(rows, 1);
    const PlainMatch m =
        plain_terms.empty() ? PlainMatch::kUnknown : MatchPlain(plain_terms, doc);
    if (m == PlainMatch::kYes) {
      append(sequence);
    } else if (m == PlainMatch::kUnknown) {
      VT_RETURN_IF_ERROR(matcher.Add(sequence, doc));
      pending = true;
    }
  }
  if (!pending) return base::Ok();
  VT_ASSIGN_OR_RETURN(std::vector<int64_t> matched, matcher.TakeMatches(query));
  for (int64_t sequence : matched) append(sequence);
  return base::Ok();
}

}  // namespace vantrell::platform::storage::sqlite
