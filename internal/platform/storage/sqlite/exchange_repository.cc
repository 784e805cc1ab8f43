#include "internal/platform/storage/sqlite/exchange_repository.h"

#include "internal/base/json.h"
#include "internal/base/text.h"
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

constexpr const char* kDetailColumns =
    "id, sequence, origin, scheme, state, client_address, method, host, path, status_code, "
    "status_class, request_proto, request_headers, request_body, request_body_size, "
    "request_media_type, request_media_kind, request_truncated, response_proto, "
    "response_headers, response_body, response_body_size, response_media_type, "
    "response_media_kind, response_truncated, failure_stage, failure_message, started_at, "
    "dns_ms, connect_ms, tls_ms, ttfb_ms, total_ms, mock_id, mock_name, request_body_ref, "
    "response_body_ref, intervention, stream_messages_in, stream_messages_out, "
    "stream_bytes_in, stream_bytes_out, stream_duration_ms";

constexpr const char* kInsertExchange =
    "INSERT INTO exchanges (id, sequence, origin, scheme, state, client_address, method, host, "
    "path, status_code, status_class, request_proto, request_headers, request_body, "
    "request_body_size, request_media_type, request_media_kind, request_truncated, "
    "response_proto, response_headers, response_body, response_body_size, "
    "response_media_type, response_media_kind, response_truncated, failure_stage, "
    "failure_message, started_at, dns_ms, connect_ms, tls_ms, ttfb_ms, total_ms, mock_id, "
    "mock_name, request_body_ref, response_body_ref, intervention) VALUES (?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?) ON CONFLICT (id) DO NOTHING";

std::optional<traffic::Stream> StreamOf(const Stmt& s, int first_col, int status_code) {
  if (status_code != 101) return std::nullopt;
  traffic::Stream st;
  st.messages_in = s.Int(first_col);
  st.messages_out = s.Int(first_col + 1);
  st.bytes_in = s.Int(first_col + 2);
  st.bytes_out = s.Int(first_col + 3);
  st.duration = traffic::FromMs(s.Real(first_col + 4));
  return st;
}

base::Result<base::Time> ParseStoredTime(const std::string& text, const std::string& id) {
  auto t = base::ParseRfc3339(text);
  if (!t) return Fail(Wrapf(t.error(), "разобрать время обмена {}", id));
  return *t;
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

base::Result<traffic::Detail> ScanDetail(const Stmt& s) {
  traffic::Detail d;
  d.id = s.Text(0);
  d.sequence = s.Int(1);
  d.origin = s.Text(2);
  d.scheme = s.Text(3);
  d.state = s.Text(4);
  d.client_address = s.Text(5);
  d.method = s.Text(6);
  d.host = s.Text(7);
  d.path = s.Text(8);
  d.status_code = static_cast<int>(s.Int(9));
  d.status_class = s.Text(10);
  d.request_proto = s.Text(11);
  VT_ASSIGN_OR_RETURN(d.request_headers, DecodeHeader(s.Text(12)));
  d.request_body = s.Blob(13);
  d.request_size = s.Int(14);
  d.request_media_type = s.Text(15);
  d.request_kind = s.Text(16);
  d.request_truncated = s.Int(17) != 0;
  d.response_proto = s.Text(18);
  VT_ASSIGN_OR_RETURN(d.response_headers, DecodeHeader(s.Text(19)));
  d.response_body = s.Blob(20);
  d.response_size = s.Int(21);
  d.response_media_type = s.Text(22);
  d.response_kind = s.Text(23);
  d.response_truncated = s.Int(24) != 0;
  d.failure_stage = s.Text(25);
  d.failure_message = s.Text(26);
  VT_ASSIGN_OR_RETURN(d.started_at, ParseStoredTime(s.Text(27), d.id));
  d.phases.dns_ms = s.Real(28);
  d.phases.connect_ms = s.Real(29);
  d.phases.tls_ms = s.Real(30);
  d.time_to_first_byte_ms = s.Real(31);
  d.total_ms = s.Real(32);
  d.mock.id = s.Text(33);
  d.mock.name = s.Text(34);
  d.request_body_ref = s.Text(35);
  d.response_body_ref = s.Text(36);
  d.intervention = s.Text(37);
  d.stream = StreamOf(s, 38, d.status_code);
  return d;
}

void BindExchange(Stmt& s, const traffic::Exchange& e, int64_t sequence) {
  const traffic::Response* resp = e.response ? &*e.response : nullptr;
  s.Bind(1, std::string_view(e.id))
      .Bind(2, sequence)
      .Bind(3, std::string_view(e.origin))
      .Bind(4, std::string_view(e.scheme))
      .Bind(5, std::string_view(e.state))
      .Bind(6, std::string_view(e.client.address))
      .Bind(7, std::string_view(e.request.method))
      .Bind(8, e.Host())
      .Bind(9, e.Path())
      .Bind(10, static_cast<int64_t>(e.StatusCode()))
      .Bind(11, e.StatusClass())
      .Bind(12, std::string_view(e.request.proto))
      .Bind(13, EncodeHeader(e.request.headers))
      .BindBlob(14, e.request.body.inline_bytes)
      .Bind(15, e.request.body.size)
      .Bind(16, std::string_view(e.request.body.media_type.essence))
      .Bind(17, std::string_view(e.request.body.media_type.kind))
      .Bind(18, static_cast<int64_t>(e.request.truncated ? 1 : 0))
      .Bind(19, resp ? std::string_view(resp->proto) : std::string_view())
      .Bind(20, resp ? EncodeHeader(resp->headers) : std::string("{}"))
      .BindBlob(21, resp ? std::string_view(resp->body.inline_bytes) : std::string_view())
      .Bind(22, resp ? resp->body.size : int64_t{0})
      .Bind(23, resp ? std::string_view(resp->body.media_type.essence) : std::string_view())
      .Bind(24, resp ? std::string_view(resp->body.media_type.kind)
                     : std::string_view(traffic::kKindEmpty))
      .Bind(25, static_cast<int64_t>(resp && resp->truncated ? 1 : 0));
  if (e.failure) {
    s.Bind(26, std::string_view(e.failure->stage)).Bind(27, std::string_view(e.failure->message));
  } else {
    s.BindNull(26).BindNull(27);
  }
  s.Bind(28, FormatStoredTime(e.started_at))
      .Bind(29, traffic::ToMs(e.timing.dns))
      .Bind(30, traffic::ToMs(e.timing.connect))
      .Bind(31, traffic::ToMs(e.timing.tls))
      .Bind(32, traffic::ToMs(e.timing.time_to_first_byte))
      .Bind(33, traffic::ToMs(e.timing.total))
      .Bind(34, std::string_view(e.mock.id))
      .Bind(35, std::string_view(e.mock.name))
      .Bind(36, std::string_view(e.request.body.ref))
      .Bind(37, resp ? std::string_view(resp->body.ref) : std::string_view())
      .Bind(38, std::string_view(e.intervention));
}

// Request names first, then response names (empty references left out), of the rows that
// `where` selects.
base::Status CollectRefs(Conn& c, std::string_view where, const std::vector<Arg>& args,
                         std::vector<std::string>& request_refs,
                         std::vector<std::string>& response_refs) {
  for (int side = 0; side < 2; ++side) {
    const char* column = side == 0 ? "request_body_ref" : "response_body_ref";
    std::string sql = std::string("SELECT ") + column + " FROM exchanges WHERE " + column +
                      " != ''" + (where.empty() ? "" : " AND ") + std::string(where) +
                      " ORDER BY sequence";
    auto q = c.Prepare(sql);
    if (!q) return Fail(Wrap("выбрать файлы тел", q.error()));
    BindArgs(*q, args);
    auto& out = side == 0 ? request_refs : response_refs;
    while (true) {
      auto row = q->Step();
      if (!row) return Fail(Wrap("перебрать файлы тел", row.error()));
      if (!*row) break;
      out.push_back(q->Text(0));
    }
  }
  return base::Ok();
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

base::Result<std::vector<traffic::Record>> ExchangeRepository::SaveBatch(
    const base::Context& ctx, const std::vector<traffic::Exchange>& exchanges) {
  std::vector<traffic::Record> records;
  if (exchanges.empty()) return records;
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
    auto insert = c.Prepare(kInsertExchange);
    if (!insert) return Fail(Wrap("подготовить запись обменов", insert.error()));
    auto index = c.Prepare("INSERT INTO exchange_search (rowid, content) VALUES (?, ?)");
    if (!index) return Fail(Wrap("подготовить поисковый индекс", index.error()));
    for (int64_t i = 0; i < n; ++i) {
      const traffic::Exchange& e = exchanges[static_cast<size_t>(i)];
      BindExchange(*insert, e, first + i);
      auto st = insert->Exec();
      insert->Reset();
      if (!st) return Fail(Wrapf(st.error(), "записать обмен {}", e.id));
      if (c.Changes() != 1) continue;  // already stored: keeps its row, number and document
      index->Bind(1, first + i).Bind(2, SearchDocument(e));
      auto ist = index->Exec();
      index->Reset();
      if (!ist) return Fail(Wrapf(ist.error(), "проиндексировать обмен {}", e.id));
    }
    return base::Ok();
  }));
  records.reserve(exchanges.size());
  for (int64_t i = 0; i < n; ++i) {
    records.push_back(traffic::Record{first + i, exchanges[static_cast<size_t>(i)]});
  }
  return records;
}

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
    auto q = c.Prepare(std::string("SELECT ") + kDetailColumns + " FROM exchanges WHERE id = ?");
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

base::Status ExchangeRepository::SaveStream(const base::Context& ctx, const traffic::ID& id,
                                            const traffic::Stream& stream) {
  return db_.WithConn(ctx, [&](Conn& c) -> base::Status {
    auto q = c.Prepare(
        "UPDATE exchanges SET stream_messages_in = ?, stream_messages_out = ?, "
        "stream_bytes_in = ?, stream_bytes_out = ?, stream_duration_ms = ? WHERE id = ?");
    if (!q) return Fail(Wrap("сохранить сводку соединения", q.error()));
    q->Bind(1, stream.messages_in)
        .Bind(2, stream.messages_out)
        .Bind(3, stream.bytes_in)
        .Bind(4, stream.bytes_out)
        .Bind(5, traffic::ToMs(stream.duration))
        .Bind(6, std::string_view(id));
    if (auto st = q->Exec(); !st) return Fail(Wrap("сохранить сводку соединения", st.error()));
    return base::Ok();
  });
}

traffic::PruneResult ExchangeRepository::PruneBefore(const base::Context& ctx,
                                                     const base::Time& cutoff) {
  const int64_t cut_ns = cutoff.Unix() * 1000000000 + cutoff.Nanosecond();
  std::optional<int64_t> bound;
  auto st = db_.WithConn(ctx, [&](Conn& c) -> base::Status {
    // Walk the numbers upwards to the first exchange that started at or after the cut-off;
    // the run before it is what gets deleted. A start time that does not parse counts as old.
    // One statement reads one snapshot, so a batch saved meanwhile can never fall inside
    // the bound.
    auto last = QueryInt(c,
                         "SELECT max(sequence) FROM exchanges WHERE sequence < coalesce("
                         "(SELECT sequence FROM exchanges WHERE vt_time_ns(started_at) >= ? "
                         "ORDER BY sequence LIMIT 1), 9223372036854775807)",
                         {Arg(cut_ns)});
    if (!last) return Fail(Wrap("найти устаревшие обмены", last.error()));
    bound = *last;
    return base::Ok();
  });
  if (!st) return {{}, st};
  if (!bound) return {};
  return PruneThrough(ctx, *bound);
}

traffic::PruneResult ExchangeRepository::PruneOldest(const base::Context& ctx, int64_t n) {
  if (n < 1) return {};
  std::optional<int64_t> bound;
  auto st = db_.WithConn(ctx, [&](Conn& c) -> base::Status {
    // One statement, one snapshot: fewer than n exchanges means all of those present now.
    auto nth = QueryInt(c,
                        "SELECT coalesce((SELECT sequence FROM exchanges ORDER BY sequence "
                        "LIMIT 1 OFFSET ?), (SELECT max(sequence) FROM exchanges))",
                        {Arg(n - 1)});
    if (!nth) return Fail(Wrap("найти старейшие обмены", nth.error()));
    bound = *nth;
    return base::Ok();
  });
  if (!st) return {{}, st};
  if (!bound) return {};
  return PruneThrough(ctx, *bound);
}

traffic::PruneResult ExchangeRepository::PruneThrough(const base::Context& ctx, int64_t bound) {
  traffic::PruneResult result;
  std::vector<std::string> request_refs, response_refs;
  auto finish = [&] {
    result.pruned.refs = std::move(request_refs);
    result.pruned.refs.insert(result.pruned.refs.end(),
                              std::make_move_iterator(response_refs.begin()),
                              std::make_move_iterator(response_refs.end()));
  };
  while (true) {
    int64_t chunk_bound = bound;
    int64_t deleted = 0;
    std::vector<std::string> chunk_request, chunk_response;
    auto st = db_.WithTransaction(ctx, [&](Conn& c) -> base::Status {
      auto nth = QueryInt(c,
                          "SELECT sequence FROM exchanges WHERE sequence <= ? ORDER BY sequence "
                          "LIMIT 1 OFFSET ?",
                          {Arg(bound), Arg(kPruneChunk - 1)});
      if (!nth) return Fail(Wrap("удалить устаревшие обмены", nth.error()));
      if (*nth) chunk_bound = **nth;
      VT_RETURN_IF_ERROR(
          CollectRefs(c, "sequence <= ?", {Arg(chunk_bound)}, chunk_request, chunk_response));
      auto del = [&](std::string_view sql, const char* phrase) -> base::Status {
        auto q = c.Prepare(sql);
        if (!q) return Fail(Wrap(phrase, q.error()));
        q->Bind(1, chunk_bound);
        if (auto s = q->Exec(); !s) return Fail(Wrap(phrase, s.error()));
        return base::Ok();
      };
      VT_RETURN_IF_ERROR(del("DELETE FROM exchange_search WHERE rowid <= ?",
                             "убрать устаревшие обмены из индекса"));
      VT_RETURN_IF_ERROR(
          del("DELETE FROM exchange_messages WHERE exchange_id IN "
              "(SELECT id FROM exchanges WHERE sequence <= ?)",
              "удалить сообщения устаревших обменов"));
      VT_RETURN_IF_ERROR(
          del("DELETE FROM exchanges WHERE sequence <= ?", "удалить устаревшие обмены"));
      deleted = c.Changes();
      return base::Ok();
    });
    if (!st) {
      result.status = st;
      finish();
      return result;
    }
    result.pruned.through = chunk_bound;
    result.pruned.count += deleted;
    request_refs.insert(request_refs.end(), chunk_request.begin(), chunk_request.end());
    response_refs.insert(response_refs.end(), chunk_response.begin(), chunk_response.end());
    if (chunk_bound >= bound) break;
  }
  finish();
  return result;
}

base::Result<std::vector<std::string>> ExchangeRepository::Clear(const base::Context& ctx,
                                                                 const traffic::Origin& origin) {
  std::vector<std::string> request_refs, response_refs;
  VT_RETURN_IF_ERROR(db_.WithTransaction(ctx, [&](Conn& c) -> base::Status {
    request_refs.clear();
    response_refs.clear();
    VT_RETURN_IF_ERROR(CollectRefs(c, "origin = ?", {Arg(origin)}, request_refs, response_refs));
    auto run = [&](std::string_view sql, const char* phrase, bool bind) -> base::Status {
      auto q = c.Prepare(sql);
      if (!q) return Fail(Wrap(phrase, q.error()));
      if (bind) q->Bind(1, std::string_view(origin));
      if (auto s = q->Exec(); !s) return Fail(Wrap(phrase, s.error()));
      return base::Ok();
    };
    VT_RETURN_IF_ERROR(
        run("DELETE FROM exchange_search WHERE rowid IN "
            "(SELECT sequence FROM exchanges WHERE origin = ?)",
            "очистить поисковый индекс", true));
    VT_RETURN_IF_ERROR(
        run("DELETE FROM exchange_messages WHERE exchange_id IN "
            "(SELECT id FROM exchanges WHERE origin = ?)",
            "очистить сообщения обменов", true));
    VT_RETURN_IF_ERROR(run("DELETE FROM exchanges WHERE origin = ?", "очистить обмены", true));
    VT_RETURN_IF_ERROR(
        run("UPDATE exchange_sequence SET value = 0 WHERE id = 1 AND NOT EXISTS "
            "(SELECT 1 FROM exchanges)",
            "сбросить нумерацию обменов", false));
    return base::Ok();
  }));
  request_refs.insert(request_refs.end(), std::make_move_iterator(response_refs.begin()),
                      std::make_move_iterator(response_refs.end()));
  return request_refs;
}

base::Result<std::vector<std::string>> ExchangeRepository::BodyRefs(const base::Context& ctx,
                                                                    const traffic::Origin& origin) {
  std::vector<std::string> request_refs, response_refs;
  VT_RETURN_IF_ERROR(db_.WithConn(ctx, [&](Conn& c) -> base::Status {
    if (origin.empty()) return CollectRefs(c, "", {}, request_refs, response_refs);
    return CollectRefs(c, "origin = ?", {Arg(origin)}, request_refs, response_refs);
  }));
  request_refs.insert(request_refs.end(), std::make_move_iterator(response_refs.begin()),
                      std::make_move_iterator(response_refs.end()));
  return request_refs;
}

base::Result<int64_t> ExchangeRepository::StorageBytes(const base::Context& ctx) {
  int64_t bytes = 0;
  VT_RETURN_IF_ERROR(db_.WithConn(ctx, [&](Conn& c) -> base::Status {
    int64_t v[3] = {0, 0, 0};
    const char* pragmas[] = {"PRAGMA page_count", "PRAGMA freelist_count", "PRAGMA page_size"};
    for (int i = 0; i < 3; ++i) {
      auto n = QueryInt(c, pragmas[i], {});
      if (!n) return Fail(Wrap("узнать размер базы", n.error()));
      v[i] = n->value_or(0);
    }
    bytes = (v[0] - v[1]) * v[2];
    return base::Ok();
  }));
  return bytes;
}

}  // namespace vantrell::platform::storage::sqlite
