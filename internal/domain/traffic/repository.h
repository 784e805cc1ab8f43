// The read records of stored exchanges and the Repository interface of the traffic store.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/domain/traffic/exchange.h"

namespace vantrell::domain::traffic {

// Get of an identifier that is not stored; returned as it is, never wrapped.
inline const base::Error ErrExchangeNotFound =
    base::Error::Sentinel("перехваченный обмен не найден");

// An exchange with the number the store gave it.
struct Record {
  int64_t sequence = 0;
  Exchange exchange;
};

struct Phases {
  double dns_ms = 0;
  double connect_ms = 0;
  double tls_ms = 0;
  friend bool operator==(const Phases&, const Phases&) = default;
};

// One stored exchange in full.
struct Detail {
  ID id;
  int64_t sequence = 0;
  Origin origin;
  Scheme scheme;
  State state;
  std::string client_address;
  std::string method;
  std::string host;
  std::string path;
  int status_code = 0;
  traffic::StatusClass status_class;
  std::string request_proto;
  Header request_headers;
  std::string request_body;  // the inline copy
  int64_t request_size = 0;
  std::string request_media_type;  // the stored essence
  Kind request_kind;
  bool request_truncated = false;
  std::string request_body_ref;
  std::string request_undecoded;  // why the inline copy is raw despite its coding, if it is
  std::string response_proto;
  Header response_headers;
  std::string response_body;
  int64_t response_size = 0;
  std::string response_media_type;
  Kind response_kind;
  bool response_truncated = false;
  std::string response_body_ref;
  std::string response_undecoded;
  std::string failure_stage;
  std::string failure_message;
  base::Time started_at;
  double time_to_first_byte_ms = 0;
  double total_ms = 0;
  traffic::Phases phases;
  MockRef mock;
  Intervention intervention;
  std::optional<traffic::Stream> stream;  // status 101 only
  friend bool operator==(const Detail&, const Detail&) = default;
};

// The query of List and Endpoints.
struct Filter {
  Origin origin;  // empty: all origins
  std::string search;
  std::vector<std::string> methods;
  std::vector<traffic::StatusClass> status_classes;
  std::string host;  // exact, port included
  std::string path_prefix;
  int64_t before_sequence = 0;  // paging bound; 0 or less for none
  int limit = 0;                // 1..1000, else 200
};

// One row of the endpoint summary.
struct Endpoint {
  std::string host;
  std::string path;  // without the query
  std::string method;
  int64_t count = 0;
  int64_t failures = 0;  // status class "client-error", "server-error" or "failed"
  base::Time last_at;    // start of the newest exchange
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// What a prune deleted.
struct Pruned {
  int64_t through = 0;            // highest number deleted, 0 when none
  int64_t count = 0;              // exchanges deleted
  std::vector<std::string> refs;  // body files they referenced; the caller deletes them
  friend bool operator==(const Pruned&, const Pruned&) = default;
};

// A prune deletes in bounded chunks, each committed on its own. When a later chunk fails,
// `pruned` still holds what the committed chunks deleted (their body files must be deleted
// too) and `status` holds the failure.
struct PruneResult {
  Pruned pruned;
  base::Status status;
};

// What a store works out for one exchange ahead of saving it (its encoded columns, say):
// made on the thread that hands the exchange over, so that the saving thread only writes.
class PreparedRow {
 public:
  virtual ~PreparedRow() = default;
};
using PreparedRows = std::vector<std::unique_ptr<PreparedRow>>;

// The traffic store. Every operation takes a context that bounds its database work.
class Repository {
 public:
  virtual ~Repository() = default;

  // Body file names referenced by exchanges of `origin` (empty: all): request names first,
  // then response names.
  virtual base::Result<std::vector<std::string>> BodyRefs(const base::Context& ctx,
                                                          const Origin& origin) = 0;
  // Deletes every exchange of `origin` (the empty origin matches none) with its search row
  // and messages, restarting the numbering when no exchange is left. Returns the body file
  // names the deleted exchanges referenced, collected in the same transaction; the caller
  // deletes the files.
  virtual base::Result<std::vector<std::string>> Clear(const base::Context& ctx,
                                                       const Origin& origin) = 0;
  // Exchanges of `origin`; the empty origin counts all.
  virtual base::Result<int64_t> Count(const base::Context& ctx, const Origin& origin) = 0;
  virtual base::Result<std::vector<Endpoint>> Endpoints(const base::Context& ctx,
                                                        const Filter& filter) = 0;
  // ErrExchangeNotFound when no exchange has that identifier.
  virtual base::Result<Detail> Get(const base::Context& ctx, const ID& id) = 0;
  // Get with the two inline bodies left empty (the rest as stored), for a caller that holds
  // the bytes it saved itself: a long body is not read back and copied.
  virtual base::Result<Detail> GetWithoutBodies(const base::Context& ctx, const ID& id) {
    VT_ASSIGN_OR_RETURN(Detail d, Get(ctx, id));
    d.request_body.clear();
    d.response_body.clear();
    return d;
  }
  virtual base::Result<std::vector<traffic::Summary>> List(const base::Context& ctx,
                                                           const Filter& filter) = 0;
  // Messages of one exchange numbered above `after`, ascending, at most `limit` (1..1000,
  // else 200).
  virtual base::Result<std::vector<Message>> Messages(const base::Context& ctx, const ID& id,
                                                      int64_t after, int limit) = 0;
  // Deletes the run of lowest numbers up to the first exchange that started at or after
  // `cutoff`.
  virtual PruneResult PruneBefore(const base::Context& ctx, const base::Time& cutoff) = 0;
  // Deletes the `n` lowest-numbered exchanges.
  virtual PruneResult PruneOldest(const base::Context& ctx, int64_t n) = 0;
  // Stores new exchanges with numbers and search rows; one record per exchange in input
  // order, also for an identifier already stored (which keeps its earlier row).
  virtual base::Result<std::vector<Record>> SaveBatch(const base::Context& ctx,
                                                      const std::vector<Exchange>& exchanges) = 0;
  // What this store can work out for `e` ahead of SavePrepared; null when nothing. Safe to
  // call from any thread.
  virtual std::unique_ptr<PreparedRow> Prepare(const Exchange& e) const {
    (void)e;
    return nullptr;
  }
  // SaveBatch of exchanges with what Prepare made for each (`rows` is empty or holds one
  // per exchange, each possibly null). On success the exchanges have been moved into the
  // records; on failure they are unchanged, for a retry.
  virtual base::Result<std::vector<Record>> SavePrepared(const base::Context& ctx,
                                                         std::vector<Exchange>& exchanges,
                                                         const PreparedRows& rows) {
    (void)rows;
    return SaveBatch(ctx, exchanges);
  }
  virtual base::Status SaveMessages(const base::Context& ctx,
                                    const std::vector<Message>& messages) = 0;
  // Writes the stream summary of a stored exchange; an unknown identifier changes nothing.
  virtual base::Status SaveStream(const base::Context& ctx, const ID& id,
                                  const traffic::Stream& stream) = 0;
  // Bytes of the database file in use.
  virtual base::Result<int64_t> StorageBytes(const base::Context& ctx) = 0;
};

}  // namespace vantrell::domain::traffic
