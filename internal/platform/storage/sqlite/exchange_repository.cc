#include "internal/platform/storage/sqlite/exchange_repository.h"

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/platform/storage/sqlite/exchange_columns.h"
#include "internal/platform/storage/sqlite/exchange_query.h"
#include "internal/platform/storage/sqlite/search.h"
#include "internal/platform/storage/sqlite/search_rows.h"

namespace vantrell::platform::storage::sqlite {
namespace {

namespace traffic = domain::traffic;
using base::Fail;
using base::Wrap;
using base::Wrapf;

constexpr int kMaxEndpoints = 5000;

// Whether the endpoint tree of `f` is read from the summary table: nothing but the origin
// filters it.
bool UsesEndpointSummary(const traffic::Filter& f) {
  return f.search.empty() && f.methods.empty() && f.status_classes.empty() && f.host.empty() &&
         f.path_prefix.empty();
}

// Runs `read` with the search plan of the filter (its documents not indexed yet matched
// unless not `match_tail`). A search reads which exchanges have no documents yet and then the
// rows, so both happen in one read transaction (one snapshot).
base::Status WithPlan(Conn& c, Database& db, const traffic::Filter& f, std::string_view phrase,
                      bool match_tail, const std::function<base::Status(SearchPlan&)>& read) {
  if (f.search.empty()) {
    SearchPlan none;
    return read(none);
  }
  if (auto st = c.Exec("BEGIN"); !st) return Fail(Wrap(phrase, st.error()));
  auto plan = PlanSearchOn(c, db.Unindexed(), f.search, match_tail);
  base::Status result = plan ? read(*plan) : base::Status(Fail(Wrap(phrase, plan.error())));
  (void)c.Exec("ROLLBACK");  // nothing was written
  return result;
}

}  // namespace

std::string EncodeHeader(const traffic::Header& h) {
  if (h.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  for (const auto& [name, values] : h) {
    if (!first) out.push_back(',');
    first = false;
    base::json::WriteString(out, name);
    out.append(":[");
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out.push_back(',');
      base::json::WriteString(out, values[i]);
    }
    out.push_back(']');
  }
  out.push_back('}');
  return out;
}

base::Result<traffic::Header> DecodeHeader(std::string_view text) {
  traffic::Header h;
  if (text.empty() || text == "{}") return h;
  auto parsed = base::json::Parse(text);
  if (!parsed) return Fail(Wrap("разобрать заголовки", parsed.error()));
  const auto* obj = parsed->if_object();
  if (obj == nullptr) {
    return Fail(Wrap("разобрать заголовки", base::json::TypeError("", *parsed, "object")));
  }
  for (const auto& kv : *obj) {
    std::string name(kv.key());
    std::vector<std::string> values;
    if (kv.value().is_null()) {
      h[name] = {};
      continue;
    }
    const auto* arr = kv.value().if_array();
    if (arr == nullptr) {
      return Fail(Wrap("разобрать заголовки", base::json::TypeError(name, kv.value(), "array")));
    }
    for (const auto& v : *arr) {
      auto s = base::json::AsString(v, name);
      if (!s) return Fail(Wrap("разобрать заголовки", s.error()));
      values.push_back(std::move(*s));
    }
    h[name] = std::move(values);
  }
  return h;
}

std::string FormatStoredTime(const base::Time& t) { return base::FormatRfc3339Nano(t.Utc()); }

base::Result<std::vector<traffic::Summary>> ExchangeRepository::List(const base::Context& ctx,
                                                                     const traffic::Filter& f) {
  std::vector<traffic::Summary> out;
  VT_RETURN_IF_ERROR(db_.WithConn(ctx, [&](Conn& c) -> base::Status {
    // The walk of the newest rows matches their documents itself: the documents not
    // indexed yet are matched only when the list query is left to run.
    return WithPlan(c, db_, f, "получить список обменов", /*match_tail=*/false,
                    [&](SearchPlan& plan) -> base::Status {
      // What the list query has to find: the whole page, or what the walk left of it.
      traffic::Filter rest = f;
      if (WalksNewestRows(f, plan)) {
        // Should the walk fail, the list query answers alone, as it would without the walk.
        if (auto walk = WalkNewestRows(c, f, plan)) {
          out = std::move(walk->page);
          if (walk->complete) return base::Ok();
          rest.before_sequence = walk->below;
          rest.limit = ListLimit(f) - static_cast<int>(walk->found);
        }
      }
      if (!f.search.empty()) {
        if (auto st = MatchTail(c, db_.Unindexed(), plan); !st) {
          return Fail(Wrap("получить список обменов", st.error()));
        }
      }
      // Reads a page of `page` planned as `p` into `out`: how many rows it read.
      auto read = [&](const traffic::Filter& page, const SearchPlan& p) -> base::Result<int> {
        Conditions query = BuildListQuery(page, p, SummaryColumnsSql());
        auto q = c.Prepare(query.sql);
        if (!q) return Fail(Wrap("получить список обменов", q.error()));
        BindArgs(*q, query.args);
        for (int rows = 0;; ++rows) {
          auto row = q->Step();
          if (!row) {
            return Fail(
                Wrap(rows == 0 ? "получить список обменов" : "перебрать обмены", row.error()));
          }
          if (!*row) return rows;
          // A row whose start time does not read (the file was edited elsewhere) is left out
          // of the page rather than failing it: the other rows stay listed, and opening that
          // one says what is wrong with it.
          auto s = ScanSummary(*q);
          if (!s) continue;
          out.push_back(std::move(*s));
        }
      };
      if (HasNewestFirst(rest, plan)) {
        // The exchanges without documents yet are the newest: when they fill the page, the
        // stored index (every match of a common word) is not read at all.
        VT_ASSIGN_OR_RETURN(int rows, read(rest, NewestOnly(plan)));
        if (rows >= ListLimit(rest)) return base::Ok();
        rest.limit = ListLimit(rest) - rows;
        rest.before_sequence = plan.tail_after + 1;
        plan = IndexedOnly(plan);
      }
      VT_ASSIGN_OR_RETURN(int rows, read(rest, plan));
      (void)rows;
      return base::Ok();
    });
  }));
  return out;
}

base::Result<std::vector<traffic::Endpoint>> ExchangeRepository::Endpoints(
    const base::Context& ctx, const traffic::Filter& f) {
  // The endpoint path is the path before its first "?". The newest start is found by time
  // (texts of one second do not sort as their instants), and the bare started_at column
  // takes its text from that row.
  std::vector<traffic::Endpoint> out;
  VT_RETURN_IF_ERROR(db_.WithConn(ctx, [&](Conn& c) -> base::Status {
    return WithPlan(c, db_, f, "построить сводку по узлам", /*match_tail=*/true,
                    [&](const SearchPlan& plan) -> base::Status {
      const bool summary = UsesEndpointSummary(f);
      Conditions w = BuildConditions(f, plan, false);
      // Without a filter but the origin the tree is that of the summary kept with the rows;
      // otherwise the rows that pass are grouped.
      const std::string grouped =
          std::string("SELECT ") + kEndpointGroupColumns + " FROM exchanges";
      std::string sql;
      if (summary) {
        // The summary, and the few rows saved since it was last brought up to date.
        sql = "SELECT host, endpoint, method, sum(n) AS n, sum(failed), max(last_ns), last_at "
              "FROM (SELECT host, endpoint, method, count AS n, failures AS failed, last_ns, "
              "last_at FROM exchange_endpoints" +
              w.sql + " UNION ALL " + grouped + w.sql + (w.sql.empty() ? " WHERE " : " AND ") +
              "sequence > (SELECT through FROM exchange_endpoints_state WHERE id = 1) "
              "GROUP BY host, endpoint, method) GROUP BY host, endpoint, method";
        const size_t own = w.args.size();
        for (size_t i = 0; i < own; ++i) w.args.push_back(w.args[i]);
      } else {
        sql = grouped + w.sql + " GROUP BY host, endpoint, method";
      }
      sql += " ORDER BY n DESC, host, endpoint, method LIMIT " + std::to_string(kMaxEndpoints);
      auto q = c.Prepare(sql);
      if (!q) return Fail(Wrap("построить сводку по узлам", q.error()));
      BindArgs(*q, w.args);
      for (bool first_step = true;; first_step = false) {
        auto row = q->Step();
        if (!row) {
          return Fail(Wrap(first_step ? "построить сводку по узлам" : "перебрать сводку по узлам",
                           row.error()));
        }
        if (!*row) return base::Ok();
        traffic::Endpoint e;
        e.host = q->Text(0);
        e.path = q->Text(1);
        e.method = q->Text(2);
        e.count = q->Int(3);
        e.failures = q->Int(4);
        auto t = base::ParseRfc3339(q->Text(6));
        if (!t) return Fail(Wrapf(t.error(), "разобрать время последнего обращения к {}", e.path));
        e.last_at = *t;
        out.push_back(std::move(e));
      }
    });
  }));
  return out;
}

namespace {

// The detail of exchange `id` read by `sql`, which selects DetailColumnsSql() by its "id".
base::Result<traffic::Detail> ReadDetail(const base::Context& ctx, Database& db,
                                         const std::string& sql, const traffic::ID& id) {
  std::optional<traffic::Detail> found;
  VT_RETURN_IF_ERROR(db.WithConn(ctx, [&](Conn& c) -> base::Status {
    auto q = c.Prepare(sql);
    if (!q) return Fail(Wrapf(q.error(), "получить обмен {}", id));
    q->Bind(1, std::string_view(id));
    auto row = q->Step();
    if (!row) return Fail(Wrapf(row.error(), "получить обмен {}", id));
    if (!*row) return Fail(traffic::ErrExchangeNotFound);
    VT_ASSIGN_OR_RETURN(auto d, ScanDetail(*q));
    found = std::move(d);
    return base::Ok();
  }));
  return std::move(*found);
}

}  // namespace

base::Result<traffic::Detail> ExchangeRepository::Get(const base::Context& ctx,
                                                      const traffic::ID& id) {
  static const std::string sql = "SELECT " + DetailColumnsSql() + " FROM exchanges WHERE id = ?";
  return ReadDetail(ctx, db_, sql, id);
}

base::Result<traffic::Detail> ExchangeRepository::GetWithoutBodies(const base::Context& ctx,
                                                                   const traffic::ID& id) {
  static const std::string sql =
      "SELECT " + DetailColumnsSql(/*with_bodies=*/false) + " FROM exchanges WHERE id = ?";
  return ReadDetail(ctx, db_, sql, id);
}

base::Result<int64_t> ExchangeRepository::Count(const base::Context& ctx,
                                                const traffic::Origin& origin) {
  int64_t count = 0;
  VT_RETURN_IF_ERROR(db_.WithConn(ctx, [&](Conn& c) -> base::Status {
    auto n = CountExchanges(c, origin);
    if (!n) return Fail(Wrap("посчитать обмены", n.error()));
    count = *n;
    return base::Ok();
  }));
  return count;
}

}  // namespace vantrell::platform::storage::sqlite
