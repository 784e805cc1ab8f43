#include "internal/platform/storage/sqlite/exchange_repository.h"

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/platform/storage/sqlite/exchange_columns.h"
#include "internal/platform/storage/sqlite/exchange_query.h"
#include "internal/platform/storage/sqlite/search.h"

namespace vantrell::platform::storage::sqlite {
namespace {

namespace traffic = domain::traffic;
using base::Fail;
using base::Wrap;
using base::Wrapf;

constexpr int kMaxEndpoints = 5000;

constexpr const char* kSummaryColumns =
    "id, sequence, origin, scheme, state, client_address, method, host, path, status_code, "
    "status_class, request_body_size, request_media_kind, response_body_size, "
    "response_media_kind, failure_message, started_at, ttfb_ms, total_ms, mock_id, mock_name, "
    "intervention, stream_messages_in, stream_messages_out, stream_bytes_in, stream_bytes_out, "
    "stream_duration_ms";

base::Result<traffic::Summary> ScanSummary(const Stmt& s) {
  traffic::Summary r;
  r.id = s.Text(0);
  r.sequence = s.Int(1);
  r.origin = s.Text(2);
  r.scheme = s.Text(3);
  r.state = s.Text(4);
  r.client_address = s.Text(5);
  r.method = s.Text(6);
  r.host = s.Text(7);
  r.path = s.Text(8);
  r.status_code = static_cast<int>(s.Int(9));
  r.status_class = s.Text(10);
  r.request_size = s.Int(11);
  r.request_kind = s.Text(12);
  r.response_size = s.Int(13);
  r.response_kind = s.Text(14);
  r.failure_message = s.Text(15);
  VT_ASSIGN_OR_RETURN(r.started_at, ParseStoredTime(s.Text(16), r.id));
  r.time_to_first_byte_ms = s.Real(17);
  r.total_ms = s.Real(18);
  r.mock.id = s.Text(19);
  r.mock.name = s.Text(20);
  r.intervention = s.Text(21);
  r.stream = StreamOf(s, 22, r.status_code);
  return r;
}

// The search plan of a filter on this connection: the trigram index once it is complete.
SearchPlan PlanOf(Conn& c, const traffic::Filter& f) {
  if (f.search.empty()) return {};
  return PlanSearch(f.search, TrigramReady(c));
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
    Conditions query = BuildListQuery(f, PlanOf(c, f), kSummaryColumns);
    auto q = c.Prepare(query.sql);
    if (!q) return Fail(Wrap("получить список обменов", q.error()));
    BindArgs(*q, query.args);
    bool first_step = true;
    while (true) {
      auto row = q->Step();
      if (!row) {
        return Fail(Wrap(first_step ? "получить список обменов" : "перебрать обмены", row.error()));
      }
      first_step = false;
      if (!*row) break;
      VT_ASSIGN_OR_RETURN(auto s, ScanSummary(*q));
      out.push_back(std::move(s));
    }
    return base::Ok();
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
    Conditions w = BuildConditions(f, PlanOf(c, f), false);
    std::string sql =
        "SELECT host, CASE WHEN instr(path, '?') > 0 THEN substr(path, 1, instr(path, '?') - 1) "
        "ELSE path END AS endpoint, method, count(*) AS n, "
        "sum(status_class IN ('client-error', 'server-error', 'failed')), "
        "max(vt_time_ns(started_at)), started_at FROM exchanges" +
        w.sql + " GROUP BY host, endpoint, method ORDER BY n DESC, host, endpoint LIMIT " +
        std::to_string(kMaxEndpoints);
    auto q = c.Prepare(sql);
    if (!q) return Fail(Wrap("построить сводку по узлам", q.error()));
    BindArgs(*q, w.args);
    bool first_step = true;
    while (true) {
      auto row = q->Step();
      if (!row) {
        return Fail(Wrap(first_step ? "построить сводку по узлам" : "перебрать сводку по узлам",
                         row.error()));
      }
      first_step = false;
      if (!*row) break;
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
    return base::Ok();
  }));
  return out;
}

base::Result<traffic::Detail> ExchangeRepository::Get(const base::Context& ctx,
                                                      const traffic::ID& id) {
  std::optional<traffic::Detail> found;
  VT_RETURN_IF_ERROR(db_.WithConn(ctx, [&](Conn& c) -> base::Status {
    auto q = c.Prepare("SELECT " + DetailColumnsSql() + " FROM exchanges WHERE id = ?");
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
