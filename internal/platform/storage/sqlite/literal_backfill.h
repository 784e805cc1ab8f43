// Indexing, after the open, the hosts and paths of exchanges stored before the trigram index
// existed: in short chunks from the newest such exchange downwards, each in its own write
// transaction, so that a large workspace opens at once and writers wait at most one chunk.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace vantrell::platform::storage::sqlite {

class Database;

// Exchanges indexed per transaction.
inline constexpr int64_t kLiteralBackfillChunk = 1000;

// Indexes the next chunk of at most `chunk` exchanges. Returns the highest number still
// waiting, 0 when the index is complete (also when the database has no such index).
base::Result<int64_t> BackfillLiteralChunk(const base::Context& ctx, Database& db,
                                           int64_t chunk = kLiteralBackfillChunk);

// Runs chunks on a thread of its own until the index is complete, the database fails (the
// searches then keep reading the rows, and the next open tries again) or it is destroyed,
// which stops it between or inside a chunk (that chunk rolls back) and waits for it.
class LiteralBackfill {
 public:
  explicit LiteralBackfill(Database& db);
  ~LiteralBackfill();
  LiteralBackfill(const LiteralBackfill&) = delete;
  LiteralBackfill& operator=(const LiteralBackfill&) = delete;

 private:
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::jthread thread_;
};

}  // namespace vantrell::platform::storage::sqlite
