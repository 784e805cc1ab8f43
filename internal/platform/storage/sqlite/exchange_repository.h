// The traffic Repository over the workspace database.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/traffic/repository.h"
#include "internal/platform/storage/sqlite/sqlite.h"

namespace vantrell::platform::storage::sqlite {

// Exchanges per transaction when pruning: a chunk holds the write lock for a few
// milliseconds, and a batch that asked for it meanwhile goes before the next chunk.
inline constexpr int64_t kPruneChunk = 1000;

struct PruneOptions {
  int64_t chunk = kPruneChunk;
  // Called between two chunks of one prune, outside any transaction (a seam for tests).
  std::function<void()> between_chunks;
};

// Stores exchanges in "exchanges", numbers them through "exchange_sequence", indexes them in
// "exchange_search" and keeps WebSocket messages in "exchange_messages". Holds only the
// database, which must outlive it.
class ExchangeRepository : public domain::traffic::Repository {
 public:
  explicit ExchangeRepository(Database& db, PruneOptions prune = {})
      : db_(db), prune_(std::move(prune)) {
    if (prune_.chunk < 1) prune_.chunk = kPruneChunk;
  }

  base::Result<std::vector<std::string>> BodyRefs(const base::Context& ctx,
                                                  const domain::traffic::Origin& origin) override;
  base::Result<std::vector<std::string>> Clear(const base::Context& ctx,
                                               const domain::traffic::Origin& origin) override;
  base::Result<int64_t> Count(const base::Context& ctx,
                              const domain::traffic::Origin& origin) override;
  base::Result<std::vector<domain::traffic::Endpoint>> Endpoints(
      const base::Context& ctx, const domain::traffic::Filter& filter) override;
  base::Result<domain::traffic::Detail> Get(const base::Context& ctx,
                                            const domain::traffic::ID& id) override;
  base::Result<domain::traffic::Detail> GetWithoutBodies(const base::Context& ctx,
                                                         const domain::traffic::ID& id) override;
  base::Result<std::vector<domain::traffic::Summary>> List(
      const base::Context& ctx, const domain::traffic::Filter& filter) override;
  base::Result<std::vector<domain::traffic::Message>> Messages(const base::Context& ctx,
                                                               const domain::traffic::ID& id,
                                                               int64_t after, int limit) override;
  domain::traffic::PruneResult PruneBefore(const base::Context& ctx,
                                           const base::Time& cutoff) override;
  domain::traffic::PruneResult PruneOldest(const base::Context& ctx, int64_t n) override;
  base::Result<std::vector<domain::traffic::Record>> SaveBatch(
      const base::Context& ctx, const std::vector<domain::traffic::Exchange>& exchanges) override;
  std::unique_ptr<domain::traffic::PreparedRow> Prepare(
      const domain::traffic::Exchange& e) const override;
  base::Result<std::vector<domain::traffic::Record>> SavePrepared(
      const base::Context& ctx, std::vector<domain::traffic::Exchange>& exchanges,
      const domain::traffic::PreparedRows& rows) override;
  base::Status SaveMessages(const base::Context& ctx,
                            const std::vector<domain::traffic::Message>& messages) override;
  base::Status SaveStream(const base::Context& ctx, const domain::traffic::ID& id,
                          const domain::traffic::Stream& stream) override;
  base::Result<int64_t> StorageBytes(const base::Context& ctx) override;

 private:
  // Inserts the exchanges (with their prepared rows where given) in one transaction under
  // consecutive numbers; returns the first number.
  base::Result<int64_t> Insert(const base::Context& ctx,
                               const std::vector<domain::traffic::Exchange>& exchanges,
                               const domain::traffic::PreparedRows& rows);
  // Finds the bound with `bound_sql` (the bound and the numbering's restart count, from one
  // snapshot) and prunes through it.
  domain::traffic::PruneResult PruneFrom(const base::Context& ctx, const std::string& bound_sql,
                                         int64_t arg, std::string_view phrase);
  // Deletes the exchanges numbered up to `bound` in chunks; stops early when the numbering
  // restarted after `restarts` was read.
  domain::traffic::PruneResult PruneThrough(const base::Context& ctx, int64_t bound,
                                            int64_t restarts);

  Database& db_;
  PruneOptions prune_;
};

// The header JSON of the store: compact, names in byte order, "{}" when empty.
std::string EncodeHeader(const domain::traffic::Header& h);
base::Result<domain::traffic::Header> DecodeHeader(std::string_view text);

// The endpoint summary holds the exchanges numbered up to its mark; the tree groups the rows
// above it itself. Saves fold them in once this many are above it.
inline constexpr int64_t kEndpointFoldRows = 2048;
// The endpoint tree's columns of grouped exchange rows: host, endpoint (the path before its
// "?"), method, count, failures, newest start (ns, NULL when unreadable) and its text. The
// summary's fold and the tree's reading of rows share them; the caller adds FROM, the
// conditions and the GROUP BY.
inline constexpr const char* kEndpointGroupColumns =
    "host, CASE WHEN instr(path, '?') > 0 THEN substr(path, 1, instr(path, '?') - 1) ELSE path "
    "END AS endpoint, method, count(*) AS n, sum(status_class IN ('client-error', "
    "'server-error', 'failed')) AS failed, max(vt_time_ns(started_at)) AS last_ns, "
    "started_at AS last_at";
// A start time as stored: UTC RFC 3339 with up to nine fraction digits, trailing zeros cut.
std::string FormatStoredTime(const base::Time& t);

}  // namespace vantrell::platform::storage::sqlite
