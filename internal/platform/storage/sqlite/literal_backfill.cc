#include "internal/platform/storage/sqlite/literal_backfill.h"

#include <chrono>

#include "internal/platform/storage/sqlite/sqlite.h"

namespace vantrell::platform::storage::sqlite {

base::Result<int64_t> BackfillLiteralChunk(const base::Context& ctx, Database& db, int64_t chunk) {
  int64_t left = 0;
  VT_RETURN_IF_ERROR(db.WithTransaction(ctx, [&](Conn& c) -> base::Status {
    // Read inside the write transaction: a Clear that emptied the table meanwhile has set
    // it to 0, and the numbers it frees are never indexed twice.
    auto state = c.Prepare("SELECT pending FROM exchange_literal_backfill WHERE id = 1");
    if (!state) return base::Ok();  // a database without the index
    VT_ASSIGN_OR_RETURN(bool has_row, state->Step());
    const int64_t pending = has_row ? state->Int(0) : 0;
    state->Reset();
    if (pending <= 0) return base::Ok();
    // The lowest number of this chunk: the chunk-th below `pending`, or the lowest left.
    VT_ASSIGN_OR_RETURN(Stmt low_q, c.Prepare("SELECT coalesce((SELECT sequence FROM exchanges "
                                              "WHERE sequence <= ?1 ORDER BY sequence DESC "
                                              "LIMIT 1 OFFSET ?2), 1)"));
    low_q.Bind(1, pending).Bind(2, chunk - 1);
    VT_ASSIGN_OR_RETURN(bool low_row, low_q.Step());
    const int64_t low = low_row ? low_q.Int(0) : 1;
    low_q.Reset();
    VT_ASSIGN_OR_RETURN(Stmt fill, c.Prepare("INSERT INTO exchange_literal (rowid, host, path) "
                                             "SELECT sequence, lower(host), lower(path) FROM "
                                             "exchanges WHERE sequence BETWEEN ?1 AND ?2"));
    fill.Bind(1, low).Bind(2, pending);
    VT_RETURN_IF_ERROR(fill.Exec());
    fill.Reset();
    left = low - 1;
    VT_ASSIGN_OR_RETURN(Stmt update,
                        c.Prepare("UPDATE exchange_literal_backfill SET pending = ? WHERE id = 1"));
    update.Bind(1, left);
    return update.Exec();
  }));
  return left;
}

LiteralBackfill::LiteralBackfill(Database& db) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
  thread_ = std::jthread([this, &db] {
    while (!ctx_.Done()) {
      const auto started = std::chrono::steady_clock::now();
      auto left = BackfillLiteralChunk(ctx_, db);
      if (!left || *left == 0) return;
      // Background work: leave the database to other writers for as long as a chunk took.
      ctx_.WaitFor(std::chrono::steady_clock::now() - started);
    }
  });
}

LiteralBackfill::~LiteralBackfill() {
  cancel_();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vantrell::platform::storage::sqlite
