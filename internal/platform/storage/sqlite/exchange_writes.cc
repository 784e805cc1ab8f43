// The writing operations of the exchange repository: saving batches and stream summaries,
// pruning in short chunks, clearing an origin, and what those need to find (body files,
// storage size).
#include <optional>
#include <variant>

#include "internal/platform/storage/sqlite/exchange_columns.h"
#include "internal/platform/storage/sqlite/exchange_repository.h"
#include "internal/platform/storage/sqlite/search.h"
#include "internal/platform/storage/sqlite/search_indexer.h"

namespace vantrell::platform::storage::sqlite {
namespace {

// The rows numbered in (?1, ?2] added to the endpoint summary, grouped as the tree groups
// them: the bare started_at is that of the newest start.
const std::string& FoldEndpointsSql() {
  static const std::string sql =
      std::string("INSERT INTO exchange_endpoints (origin, host, endpoint, method, count, "
                  "failures, last_ns, last_at) SELECT origin, ") +
      kEndpointGroupColumns +
      " FROM exchanges WHERE sequence > ?1 AND sequence <= ?2 GROUP BY origin, host, endpoint, "
      "method ON CONFLICT (origin, host, endpoint, method) DO UPDATE SET "
      "count = count + excluded.count, failures = failures + excluded.failures, "
      "last_at = CASE WHEN last_ns IS NULL OR excluded.last_ns > last_ns THEN excluded.last_at "
      "ELSE last_at END, "
      "last_ns = CASE WHEN last_ns IS NULL OR excluded.last_ns > last_ns THEN excluded.last_ns "
      "ELSE last_ns END";
  return sql;
}

namespace traffic = domain::traffic;
using base::Fail;
using base::Wrap;
using base::Wrapf;

// A parameter of a statement run by Run or FirstInt.
using Param = std::variant<int64_t, std::string_view>;

void BindParams(Stmt& s, std::initializer_list<Param> params) {
  int i = 1;
  for (const Param& p : params) {
    if (const auto* v = std::get_if<int64_t>(&p)) {
      s.Bind(i++, *v);
    } else {
      s.Bind(i++, std::get<std::string_view>(p));
    }
  }
}

// Runs one statement; the error says what was being done.
base::Status Run(Conn& c, std::string_view sql, std::string_view phrase,
                 std::initializer_list<Param> params = {}) {
  auto q = c.Prepare(sql);
  if (!q) return Fail(Wrap(phrase, q.error()));
  BindParams(*q, params);
  if (auto st = q->Exec(); !st) return Fail(Wrap(phrase, st.error()));
  return base::Ok();
}

// Folds the rows numbered up to `through` into the endpoint summary once kEndpointFoldRows
// of them are above its mark, and moves the mark. On the writers' turn. A schema from before
// the summary has nothing to keep.
base::Status FoldEndpoints(Conn& c, int64_t through) {
  auto q = c.Prepare("SELECT through FROM exchange_endpoints_state WHERE id = 1");
  if (!q) return base::Ok();
  VT_ASSIGN_OR_RETURN(bool row, q->Step());
  const int64_t mark = row ? q->Int(0) : through;
  if (through - mark < kEndpointFoldRows) return base::Ok();
  VT_RETURN_IF_ERROR(
      Run(c, FoldEndpointsSql(), "обновить сводку по узлам", {Param(mark), Param(through)}));
  return Run(c, "UPDATE exchange_endpoints_state SET through = ? WHERE id = 1",
             "обновить сводку по узлам", {Param(through)});
}

// The first column of the first row as integers, nullopt without a row or for NULL.
base::Result<std::vector<std::optional<int64_t>>> FirstRow(Conn& c, std::string_view sql,
                                                           int columns,
                                                           std::initializer_list<Param> params) {
  VT_ASSIGN_OR_RETURN(Stmt q, c.Prepare(sql));
  BindParams(q, params);
  VT_ASSIGN_OR_RETURN(bool row, q.Step());
  std::vector<std::optional<int64_t>> out(static_cast<size_t>(columns));
  if (!row) return out;
  for (int i = 0; i < columns; ++i) {
    if (!q.IsNull(i)) out[static_cast<size_t>(i)] = q.Int(i);
  }
  return out;
}

// The body file names of the rows that `where` selects: request names first, then response
// names, each in number order; empty references left out.
base::Status CollectRefs(Conn& c, std::string_view where, std::initializer_list<Param> params,
                         std::vector<std::string>& refs) {
  std::vector<std::string> response_refs;
  for (int side = 0; side < 2; ++side) {
    const char* column = side == 0 ? "request_body_ref" : "response_body_ref";
    std::string sql = std::string("SELECT ") + column + " FROM exchanges WHERE " + column +
                      " != ''" + (where.empty() ? "" : " AND ") + std::string(where) +
                      " ORDER BY sequence";
    auto q = c.Prepare(sql);
    if (!q) return Fail(Wrap("выбрать файлы тел", q.error()));
    BindParams(*q, params);
    auto& out = side == 0 ? refs : response_refs;
    while (true) {
      auto row = q->Step();
      if (!row) return Fail(Wrap("перебрать файлы тел", row.error()));
      if (!*row) break;
      out.push_back(q->Text(0));
    }
  }
  refs.insert(refs.end(), std::make_move_iterator(response_refs.begin()),
              std::make_move_iterator(response_refs.end()));
  return base::Ok();
}

// What a failed step of DeleteExchanges says it was doing.
struct DeleteSteps {
  const char* index;
  const char* messages;
  const char* rows;
};

// Deletes the exchanges that `where` selects (one parameter, ?1) with their search documents
// and WebSocket messages; returns the rows deleted.
base::Result<int64_t> DeleteExchanges(Conn& c, std::string_view where, Param arg,
                                      const DeleteSteps& steps) {
  const std::string w(where);
  // Only rows the indexer has reached have a document: forgetting one that was never
  // written would damage the index.
  auto indexed = IndexedThrough(c);
  if (!indexed) return Fail(Wrap(steps.index, indexed.error()));
  const int64_t through = *indexed < 0 ? INT64_MAX : *indexed;
  // When no document would be left, the index is emptied at once: forgotten one by one,
  // the documents would stay in their segments until a merge read through all of them.
  auto kept = FirstRow(
      c, "SELECT EXISTS (SELECT 1 FROM exchanges WHERE sequence <= ?2 AND NOT (" + w + "))", 1,
      {arg, through});
  if (!kept) return Fail(Wrap(steps.index, kept.error()));
  if ((*kept)[0].value_or(1) == 0) {
    VT_RETURN_IF_ERROR(
        Run(c, "INSERT INTO exchange_search (exchange_search) VALUES ('delete-all')", steps.index));
  } else {
    // By the numbers of the rows: a condition on the index's rowid alone, such as a range,
    // would make the index read every document it holds.
    VT_RETURN_IF_ERROR(Run(c,
                           "DELETE FROM exchange_search WHERE rowid IN (SELECT sequence FROM "
                           "exchanges WHERE " +
                               w + " AND sequence <= ?2)",
                           steps.index, {arg, through}));
  }
  VT_RETURN_IF_ERROR(Run(c,
                         "DELETE FROM exchange_messages WHERE exchange_id IN (SELECT id FROM "
                         "exchanges WHERE " +
                             w + ")",
                         steps.messages, {arg}));
  VT_RETURN_IF_ERROR(Run(c, "DELETE FROM exchanges WHERE " + w, steps.rows, {arg}));
  return c.Changes();
}

// A prune bound and the numbering's restart count read in the same snapshot.
constexpr const char* kRestarts = "(SELECT restarts FROM exchange_sequence WHERE id = 1)";

}  // namespace

base::Result<std::vector<traffic::Record>> ExchangeRepository::SaveBatch(
    const base::Context& ctx, const std::vector<traffic::Exchange>& exchanges) {
  std::vector<traffic::Record> records;
  VT_ASSIGN_OR_RETURN(int64_t first, Insert(ctx, exchanges, {}));
  records.reserve(exchanges.size());
  for (size_t i = 0; i < exchanges.size(); ++i) {
    records.push_back(traffic::Record{first + static_cast<int64_t>(i), exchanges[i]});
  }
  return records;
}

std::unique_ptr<traffic::PreparedRow> ExchangeRepository::Prepare(
    const traffic::Exchange& e) const {
  return std::make_unique<ExchangeRow>(PrepareExchangeRow(e));
}

base::Result<std::vector<traffic::Record>> ExchangeRepository::SavePrepared(
    const base::Context& ctx, std::vector<traffic::Exchange>& exchanges,
    const traffic::PreparedRows& rows) {
  std::vector<traffic::Record> records;
  VT_ASSIGN_OR_RETURN(int64_t first, Insert(ctx, exchanges, rows));
  records.reserve(exchanges.size());
  for (size_t i = 0; i < exchanges.size(); ++i) {
    records.push_back(traffic::Record{first + static_cast<int64_t>(i), std::move(exchanges[i])});
  }
  return records;
}

base::Result<int64_t> ExchangeRepository::Insert(const base::Context& ctx,
                                                 const std::vector<traffic::Exchange>& exchanges,
                                                 const traffic::PreparedRows& rows) {
  if (exchanges.empty()) return 0;
  const auto n = static_cast<int64_t>(exchanges.size());
  int64_t first = 0;
  VT_RETURN_IF_ERROR(db_.WithTransaction(ctx, [&](Conn& c) -> base::Status {
    {
      auto r =
          c.Prepare("UPDATE exchange_sequence SET value = value + ? WHERE id = 1 RETURNING value");
      if (!r) return Fail(Wrap("зарезервировать номера обменов", r.error()));
      r->Bind(1, n);
      auto row = r->Step();
      if (!row) return Fail(Wrap("зарезервировать номера обменов", row.error()));
      if (!*row) {
        return Fail(Wrap("зарезервировать номера обменов",
                         base::Error::New("нет строки счётчика обменов")));
      }
      first = r->Int(0) - n + 1;
      if (auto st = r->Exec(); !st) return Fail(Wrap("зарезервировать номера обменов", st.error()));
    }
    auto insert = c.Prepare(InsertExchangeSql());
    if (!insert) return Fail(Wrap("подготовить запись обменов", insert.error()));
    // Documents are written behind the save; a schema from before that writes them here.
    auto indexed = IndexedThrough(c);
    if (!indexed) return Fail(Wrap("подготовить поисковый индекс", indexed.error()));
    std::optional<Stmt> index;
    if (*indexed < 0) {
      auto q = c.Prepare("INSERT INTO exchange_search (rowid, content) VALUES (?, ?)");
      if (!q) return Fail(Wrap("подготовить поисковый индекс", q.error()));
      index.emplace(std::move(*q));
    }
    for (int64_t i = 0; i < n; ++i) {
      const auto at = static_cast<size_t>(i);
      const traffic::Exchange& e = exchanges[at];
      const auto* row =
          at < rows.size() ? dynamic_cast<const ExchangeRow*>(rows[at].get()) : nullptr;
      BindExchange(*insert, e, first + i, row);
      auto st = insert->Exec();
      insert->Reset();
      if (!st) return Fail(Wrapf(st.error(), "записать обмен {}", e.id));
      const bool inserted = c.Changes() == 1;
      // Why a body stayed encoded is rare: a statement of its own, only for those rows.
      const std::string_view request_why = e.request.body.undecoded;
      const std::string_view response_why =
          e.response ? std::string_view(e.response->body.undecoded) : std::string_view();
      if (inserted && (!request_why.empty() || !response_why.empty())) {
        VT_RETURN_IF_ERROR(
            Run(c,
                "UPDATE exchanges SET request_body_undecoded = ?, "
                "response_body_undecoded = ? WHERE id = ?",
                "записать причину несжатого тела",
                {Param(request_why), Param(response_why), Param(std::string_view(e.id))}));
      }
      if (!index || !inserted) continue;  // already stored: keeps its row and document
      index->Bind(1, first + i).Bind(2, SearchDocument(e));
      auto ist = index->Exec();
      index->Reset();
      if (!ist) return Fail(Wrapf(ist.error(), "проиндексировать обмен {}", e.id));
    }
    VT_RETURN_IF_ERROR(FoldEndpoints(c, first + n - 1));
    // Saves that outrun the indexer write the oldest documents themselves, as many as they
    // add beyond the bound, so that the backlog a search reads directly stays bounded.
    const int64_t backlog = *indexed < 0 ? 0 : first + n - 1 - *indexed;
    if (backlog > kMaxIndexBacklog) {
      IndexBudget budget;
      budget.rows = backlog - kMaxIndexBacklog + n;
      budget.time = std::chrono::hours(1);
      if (auto more = IndexWithin(c, budget); !more) return Fail(more.error());
    }
    return base::Ok();
  }));
  db_.IndexSoon(n);
  return first;
}

base::Status ExchangeRepository::SaveStream(const base::Context& ctx, const traffic::ID& id,
                                            const traffic::Stream& stream) {
  // A write like any other: it waits for its turn among the writers.
  return db_.WithTransaction(ctx, [&](Conn& c) -> base::Status {
    auto q = c.Prepare(
        "UPDATE exchanges SET stream_messages_in = ?, stream_messages_out = ?, "
        "stream_bytes_in = ?, stream_bytes_out = ?, stream_duration_ms = ?, stream_dropped = ? "
        "WHERE id = ?");
    if (!q) return Fail(Wrap("сохранить сводку соединения", q.error()));
    q->Bind(1, stream.messages_in)
        .Bind(2, stream.messages_out)
        .Bind(3, stream.bytes_in)
        .Bind(4, stream.bytes_out)
        .Bind(5, traffic::ToMs(stream.duration))
        .Bind(6, stream.dropped)
        .Bind(7, std::string_view(id));
    if (auto st = q->Exec(); !st) return Fail(Wrap("сохранить сводку соединения", st.error()));
    return base::Ok();
  });
}

traffic::PruneResult ExchangeRepository::PruneBefore(const base::Context& ctx,
                                                     const base::Time& cutoff) {
  const int64_t cut_ns = cutoff.Unix() * 1000000000 + cutoff.Nanosecond();
  // Walk the numbers upwards to the first exchange that started at or after the cut-off;
  // the run before it is what gets deleted. A start time that does not parse counts as old.
  // One statement reads one snapshot, so a batch saved meanwhile can never fall inside the
  // bound.
  return PruneFrom(ctx,
                   std::string("SELECT (SELECT max(sequence) FROM exchanges WHERE sequence < "
                               "coalesce((SELECT sequence FROM exchanges WHERE "
                               "vt_time_ns(started_at) >= ?1 ORDER BY sequence LIMIT 1), "
                               "9223372036854775807)), ") +
                       kRestarts,
                   cut_ns, "найти устаревшие обмены");
}

traffic::PruneResult ExchangeRepository::PruneOldest(const base::Context& ctx, int64_t n) {
  if (n < 1) return {};
  // One statement, one snapshot: fewer than n exchanges means all of those present now.
  return PruneFrom(ctx,
                   std::string("SELECT coalesce((SELECT sequence FROM exchanges ORDER BY sequence "
                               "LIMIT 1 OFFSET ?1), (SELECT max(sequence) FROM exchanges)), ") +
                       kRestarts,
                   n - 1, "найти старейшие обмены");
}

traffic::PruneResult ExchangeRepository::PruneFrom(const base::Context& ctx,
                                                   const std::string& bound_sql, int64_t arg,
                                                   std::string_view phrase) {
  std::optional<int64_t> bound, restarts;
  auto st = db_.WithConn(ctx, [&](Conn& c) -> base::Status {
    auto row = FirstRow(c, bound_sql, 2, {arg});
    if (!row) return Fail(Wrap(phrase, row.error()));
    bound = (*row)[0];
    restarts = (*row)[1];
    return base::Ok();
  });
  if (!st) return {{}, st};
  if (!bound) return {};
  return PruneThrough(ctx, *bound, restarts.value_or(0));
}

traffic::PruneResult ExchangeRepository::PruneThrough(const base::Context& ctx, int64_t bound,
                                                      int64_t restarts) {
  traffic::PruneResult result;
  for (bool first = true;; first = false) {
    if (!first && prune_.between_chunks) prune_.between_chunks();
    int64_t chunk_bound = bound;
    int64_t deleted = 0;
    bool restarted = false;
    std::vector<std::string> refs;
    // Each chunk is its own transaction and waits for its turn again, so writers that
    // asked meanwhile go first.
    auto st = db_.WithTransaction(ctx, [&](Conn& c) -> base::Status {
      // A Clear that emptied the table restarts the numbering: the numbers up to the bound
      // may now belong to exchanges saved since, which this prune must not touch.
      auto now = FirstRow(c, std::string("SELECT ") + kRestarts, 1, {});
      if (!now) return Fail(Wrap("удалить устаревшие обмены", now.error()));
      if ((*now)[0].value_or(0) != restarts) {
        restarted = true;
        return base::Ok();
      }
      auto nth = FirstRow(c,
                          "SELECT sequence FROM exchanges WHERE sequence <= ?1 ORDER BY sequence "
                          "LIMIT 1 OFFSET ?2",
                          1, {bound, prune_.chunk - 1});
      if (!nth) return Fail(Wrap("удалить устаревшие обмены", nth.error()));
      if ((*nth)[0]) chunk_bound = *(*nth)[0];
      VT_RETURN_IF_ERROR(CollectRefs(c, "sequence <= ?1", {chunk_bound}, refs));
      auto n =
          DeleteExchanges(c, "sequence <= ?1", chunk_bound,
                          {"убрать устаревшие обмены из индекса",
                           "удалить сообщения устаревших обменов", "удалить устаревшие обмены"});
      if (!n) return Fail(n.error());
      deleted = *n;
      return base::Ok();
    });
    if (!st) {
      result.status = st;
      break;
    }
    if (restarted) break;
    result.pruned.through = chunk_bound;
    result.pruned.count += deleted;
    result.pruned.refs.insert(result.pruned.refs.end(), std::make_move_iterator(refs.begin()),
                              std::make_move_iterator(refs.end()));
    if (chunk_bound >= bound) break;
  }
  // The index merges away what was deleted on the indexer's turn.
  if (result.pruned.count > 0) db_.IndexSoon(0);
  return result;
}

base::Result<std::vector<std::string>> ExchangeRepository::Clear(const base::Context& ctx,
                                                                 const traffic::Origin& origin) {
  std::vector<std::string> refs;
  const std::string_view o = origin;
  VT_RETURN_IF_ERROR(db_.WithTransaction(ctx, [&](Conn& c) -> base::Status {
    refs.clear();
    VT_RETURN_IF_ERROR(CollectRefs(c, "origin = ?1", {o}, refs));
    auto n = DeleteExchanges(
        c, "origin = ?1", o,
        {"очистить поисковый индекс", "очистить сообщения обменов", "очистить обмены"});
    if (!n) return Fail(n.error());
    // Counting the restart lets a prune that is under way see that its numbers are reused.
    VT_RETURN_IF_ERROR(Run(c,
                           "UPDATE exchange_sequence SET value = 0, restarts = restarts + 1 "
                           "WHERE id = 1 AND NOT EXISTS (SELECT 1 FROM exchanges)",
                           "сбросить нумерацию обменов"));
    return base::Ok();
  }));
  return refs;
}

base::Result<std::vector<std::string>> ExchangeRepository::BodyRefs(const base::Context& ctx,
                                                                    const traffic::Origin& origin) {
  std::vector<std::string> refs;
  VT_RETURN_IF_ERROR(db_.WithConn(ctx, [&](Conn& c) -> base::Status {
    if (origin.empty()) return CollectRefs(c, "", {}, refs);
    return CollectRefs(c, "origin = ?1", {std::string_view(origin)}, refs);
  }));
  return refs;
}

base::Result<int64_t> ExchangeRepository::StorageBytes(const base::Context& ctx) {
  int64_t bytes = 0;
  VT_RETURN_IF_ERROR(db_.WithConn(ctx, [&](Conn& c) -> base::Status {
    auto row = FirstRow(c,
                        "SELECT (SELECT page_count FROM pragma_page_count()), (SELECT "
                        "freelist_count FROM pragma_freelist_count()), (SELECT page_size FROM "
                        "pragma_page_size())",
                        3, {});
    if (!row) return Fail(Wrap("узнать размер базы", row.error()));
    bytes = ((*row)[0].value_or(0) - (*row)[1].value_or(0)) * (*row)[2].value_or(0);
    return base::Ok();
  }));
  return bytes;
}

}  // namespace vantrell::platform::storage::sqlite
