#include "internal/platform/storage/sqlite/exchange_repository.h"

#include <variant>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/platform/storage/sqlite/exchange_columns.h"
#include "internal/platform/storage/sqlite/search.h"

namespace vantrell::platform::storage::sqlite {
namespace {

namespace traffic = domain::traffic;
using base::Fail;
using base::Wrap;
using base::Wrapf;

constexpr int kDefaultListLimit = 200;
constexpr int kMaxListLimit = 1000;
constexpr int kMaxEndpoints = 5000;

constexpr const char* kSummaryColumns =
    "id, sequence, origin, scheme, state, client_address, method, host, path, status_code, "
    "status_class, request_body_size, request_media_kind, response_body_size, "
    "response_media_kind, failure_message, started_at, ttfb_ms, total_ms, mock_id, mock_name, "
    "intervention, stream_messages_in, stream_messages_out, stream_bytes_in, stream_bytes_out, "
    "stream_duration_ms";

using Arg = std::variant<std::monostate, int64_t, std::string>;

struct Where {
  std::string sql;  // " WHERE ..." or empty
  std::vector<Arg> args;
};

void BindArgs(Stmt& s, const std::vector<Arg>& args, int first = 1) {
  int i = first;
  for (const Arg& a : args) {
    if (std::holds_alternative<int64_t>(a)) {
      s.Bind(i, std::get<int64_t>(a));
    } else if (std::holds_alternative<std::string>(a)) {
      s.Bind(i, std::string_view(std::get<std::string>(a)));
    } else {
      s.BindNull(i);
    }
    ++i;
  }
}

std::string Placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

Where BuildConditions(const traffic::Filter& f, bool with_cursor) {
  std::vector<std::string> conds;
  Where w;
  if (!f.origin.empty()) {
    conds.push_back("origin = ?");
    w.args.emplace_back(f.origin);
  }
  if (!f.search.empty()) {
    // A NUL would end the pattern early inside SQLite; such a text matches no host or path.
    Arg pattern;
    if (f.search.find('\0') == std::string::npos) {
      pattern = "%" + EscapeLike(base::ToLower(f.search)) + "%";
    }
    std::string match = MatchQuery(f.search);
    std::string clause = "(lower(host) LIKE ? ESCAPE '\\' OR lower(path) LIKE ? ESCAPE '\\'";
    w.args.push_back(pattern);
    w.args.push_back(pattern);
    if (!match.empty()) {
      clause += " OR sequence IN (SELECT rowid FROM exchange_search WHERE exchange_search MATCH ?)";
      w.args.emplace_back(match);
    }
    clause += ")";
    conds.push_back(std::move(clause));
  }
  if (!f.methods.empty()) {
    conds.push_back("method IN (" + Placeholders(f.methods.size()) + ")");
    for (const auto& m : f.methods) w.args.emplace_back(base::ToUpper(m));
  }
  if (!f.status_classes.empty()) {
    // The unary "+" keeps the planner from reading through the status index and sorting:
    // walking the numbers in order finds a page sooner.
    conds.push_back("+status_class IN (" + Placeholders(f.status_classes.size()) + ")");
    for (const auto& c : f.status_classes) w.args.emplace_back(c);
  }
  if (!f.host.empty()) {
    conds.push_back("host = ?");
    w.args.emplace_back(f.host);
  }
  if (!f.path_prefix.empty()) {
    conds.push_back("path LIKE ? ESCAPE '\\'");
    w.args.emplace_back(EscapeLike(f.path_prefix) + "%");
  }
  if (with_cursor && f.before_sequence > 0) {
    conds.push_back("sequence < ?");
    w.args.emplace_back(f.before_sequence);
  }
  for (size_t i = 0; i < conds.size(); ++i) {
    w.sql += i == 0 ? " WHERE " : " AND ";
    w.sql += conds[i];
  }
  return w;
}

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

// One value of the first row of a query, nullopt without a row or for NULL.
base::Result<std::optional<int64_t>> QueryInt(Conn& c, std::string_view sql,
                                              const std::vector<Arg>& args) {
  VT_ASSIGN_OR_RETURN(Stmt q, c.Prepare(sql));
  BindArgs(q, args);
  VT_ASSIGN_OR_RETURN(bool row, q.Step());
  if (!row || q.IsNull(0)) return std::optional<int64_t>();
  return std::optional<int64_t>(q.Int(0));
}

int ClampLimit(int limit) {
  return limit >= 1 && limit <= kMaxListLimit ? limit : kDefaultListLimit;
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
  Where w = BuildConditions(f, true);
  std::string sql = std::string("SELECT ") + kSummaryColumns + " FROM exchanges" + w.sql +
                    " ORDER BY sequence DESC LIMIT ?";
  std::vector<traffic::Summary> out;
  VT_RETURN_IF_ERROR(db_.WithConn(ctx, [&](Conn& c) -> base::Status {
    auto q = c.Prepare(sql);
    if (!q) return Fail(Wrap("получить список обменов", q.error()));
    BindArgs(*q, w.args);
    q->Bind(static_cast<int>(w.args.size()) + 1, static_cast<int64_t>(ClampLimit(f.limit)));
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
  Where w = BuildConditions(f, false);
  // The endpoint path is the path before its first "?". The newest start is found by time
  // (texts of one second do not sort as their instants), and the bare started_at column
  // takes its text from that row.
  std::string sql =
      "SELECT host, CASE WHEN instr(path, '?') > 0 THEN substr(path, 1, instr(path, '?') - 1) "
      "ELSE path END AS endpoint, method, count(*) AS n, "
      "sum(status_class IN ('client-error', 'server-error', 'failed')), "
      "max(vt_time_ns(started_at)), started_at FROM exchanges" +
      w.sql + " GROUP BY host, endpoint, method ORDER BY n DESC, host, endpoint LIMIT " +
      std::to_string(kMaxEndpoints);
  std::vector<traffic::Endpoint> out;
  VT_RETURN_IF_ERROR(db_.WithConn(ctx, [&](Conn& c) -> base::Status {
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
    auto n = origin.empty()
                 ? QueryInt(c, "SELECT count(*) FROM exchanges", {})
                 : QueryInt(c, "SELECT count(*) FROM exchanges WHERE origin = ?", {Arg(origin)});
    if (!n) return Fail(Wrap("посчитать обмены", n.error()));
    count = n->value_or(0);
    return base::Ok();
  }));
  return count;
}

}  // namespace vantrell::platform::storage::sqlite
