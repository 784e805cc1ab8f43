#include "internal/platform/storage/sqlite/exchange_columns.h"

#include <optional>
#include <span>

#include "internal/platform/storage/sqlite/exchange_repository.h"

namespace vantrell::platform::storage::sqlite {
namespace {

namespace traffic = domain::traffic;
using std::string_view;

// What the insert binds from: the exchange, its number, its response (or none) and its
// prepared columns.
struct Source {
  const traffic::Exchange& e;
  int64_t sequence;
  const traffic::Response* resp;
  const ExchangeRow& row;
};

// A detail or a summary being read; the stream columns are kept aside until the status is
// known.
template <class Record>
struct Target {
  Record d;
  traffic::Stream stream;
};
using DetailTarget = Target<traffic::Detail>;
using SummaryTarget = Target<traffic::Summary>;

struct Column {
  const char* name;
  void (*bind)(Stmt& s, int i, const Source& in);  // null: the insert leaves it at its default
  base::Status (*scan)(const Stmt& s, int col, DetailTarget& out);
  base::Status (*summary)(const Stmt& s, int col, SummaryTarget& out);  // null: not listed
};

base::Status DecodeInto(const Stmt& s, int col, traffic::Header& out) {
  VT_ASSIGN_OR_RETURN(out, DecodeHeader(s.Text(col)));
  return base::Ok();
}

string_view ResponseText(const Source& in, const std::string traffic::Response::*field) {
  return in.resp ? string_view(in.resp->*field) : string_view();
}

// Binds and scans of the common shapes.
#define VT_TEXT(expr) [](Stmt& s, int i, const Source& in) { s.Bind(i, string_view(expr)); }
#define VT_INT(expr) [](Stmt& s, int i, const Source& in) { s.Bind(i, static_cast<int64_t>(expr)); }
#define VT_REAL(expr) [](Stmt& s, int i, const Source& in) { s.Bind(i, static_cast<double>(expr)); }
// One reading of a column for both records (the fields have the same names), or for the
// detail alone.
#define VT_SCAN_ONE(stmt)                                 \
  [](const Stmt& s, int col, auto& out) -> base::Status { \
    stmt;                                                 \
    return base::Ok();                                    \
  }
#define VT_SCAN(stmt) VT_SCAN_ONE(stmt), VT_SCAN_ONE(stmt)
#define VT_DETAIL(stmt) VT_SCAN_ONE(stmt), nullptr

// clang-format off
const Column kColumns[] = {
    {"id", VT_TEXT(in.e.id), VT_SCAN(out.d.id = s.Text(col))},
    {"sequence", VT_INT(in.sequence), VT_SCAN(out.d.sequence = s.Int(col))},
    {"origin", VT_TEXT(in.e.origin), VT_SCAN(out.d.origin = s.Text(col))},
    {"scheme", VT_TEXT(in.e.scheme), VT_SCAN(out.d.scheme = s.Text(col))},
    {"state", VT_TEXT(in.e.state), VT_SCAN(out.d.state = s.Text(col))},
    {"client_address", VT_TEXT(in.e.client.address), VT_SCAN(out.d.client_address = s.Text(col))},
    {"method", VT_TEXT(in.e.request.method), VT_SCAN(out.d.method = s.Text(col))},
    {"host", VT_TEXT(in.row.host), VT_SCAN(out.d.host = s.Text(col))},
    {"path", VT_TEXT(in.row.path), VT_SCAN(out.d.path = s.Text(col))},
    {"status_code", VT_INT(in.e.StatusCode()),
     VT_SCAN(out.d.status_code = static_cast<int>(s.Int(col)))},
    {"status_class", VT_TEXT(in.e.StatusClass()), VT_SCAN(out.d.status_class = s.Text(col))},
    {"request_proto", VT_TEXT(in.e.request.proto), VT_DETAIL(out.d.request_proto = s.Text(col))},
    {"request_headers", VT_TEXT(in.row.request_headers),
     [](const Stmt& s, int col, DetailTarget& out) {
       return DecodeInto(s, col, out.d.request_headers);
     },
     nullptr},
    {"request_body",
     [](Stmt& s, int i, const Source& in) { s.BindBlob(i, in.e.request.body.inline_bytes); },
     VT_DETAIL(out.d.request_body = s.Blob(col))},
    {"request_body_size", VT_INT(in.e.request.body.size),
     VT_SCAN(out.d.request_size = s.Int(col))},
    {"request_media_type", VT_TEXT(in.e.request.body.media_type.essence),
     VT_DETAIL(out.d.request_media_type = s.Text(col))},
    {"request_media_kind", VT_TEXT(in.e.request.body.media_type.kind),
     VT_SCAN(out.d.request_kind = s.Text(col))},
    {"request_truncated", VT_INT(in.e.request.truncated ? 1 : 0),
     VT_DETAIL(out.d.request_truncated = s.Int(col) != 0)},
    {"response_proto", VT_TEXT(ResponseText(in, &traffic::Response::proto)),
     VT_DETAIL(out.d.response_proto = s.Text(col))},
    {"response_headers", VT_TEXT(in.row.response_headers),
     [](const Stmt& s, int col, DetailTarget& out) {
       return DecodeInto(s, col, out.d.response_headers);
     },
     nullptr},
    {"response_body",
     [](Stmt& s, int i, const Source& in) {
       s.BindBlob(i, in.resp ? string_view(in.resp->body.inline_bytes) : string_view());
     },
     VT_DETAIL(out.d.response_body = s.Blob(col))},
    {"response_body_size", VT_INT(in.resp ? in.resp->body.size : 0),
     VT_SCAN(out.d.response_size = s.Int(col))},
    {"response_media_type", VT_TEXT(in.resp ? in.resp->body.media_type.essence : string_view()),
     VT_DETAIL(out.d.response_media_type = s.Text(col))},
    {"response_media_kind",
     VT_TEXT(in.resp ? string_view(in.resp->body.media_type.kind) : traffic::kKindEmpty),
     VT_SCAN(out.d.response_kind = s.Text(col))},
    {"response_truncated", VT_INT(in.resp && in.resp->truncated ? 1 : 0),
     VT_DETAIL(out.d.response_truncated = s.Int(col) != 0)},
    {"failure_stage",
     [](Stmt& s, int i, const Source& in) {
       if (in.e.failure) s.Bind(i, string_view(in.e.failure->stage)); else s.BindNull(i);
     },
     VT_DETAIL(out.d.failure_stage = s.Text(col))},
    {"failure_message",
     [](Stmt& s, int i, const Source& in) {
       if (in.e.failure) s.Bind(i, string_view(in.e.failure->message)); else s.BindNull(i);
     },
     VT_SCAN(out.d.failure_message = s.Text(col))},
    {"started_at", VT_TEXT(in.row.started_at),
     VT_SCAN(VT_ASSIGN_OR_RETURN(out.d.started_at, ParseStoredTime(s.Text(col), out.d.id)))},
    {"dns_ms", VT_REAL(traffic::ToMs(in.e.timing.dns)),
     VT_DETAIL(out.d.phases.dns_ms = s.Real(col))},
    {"connect_ms", VT_REAL(traffic::ToMs(in.e.timing.connect)),
     VT_DETAIL(out.d.phases.connect_ms = s.Real(col))},
    {"tls_ms", VT_REAL(traffic::ToMs(in.e.timing.tls)),
     VT_DETAIL(out.d.phases.tls_ms = s.Real(col))},
    {"ttfb_ms", VT_REAL(traffic::ToMs(in.e.timing.time_to_first_byte)),
     VT_SCAN(out.d.time_to_first_byte_ms = s.Real(col))},
    {"total_ms", VT_REAL(traffic::ToMs(in.e.timing.total)),
     VT_SCAN(out.d.total_ms = s.Real(col))},
    {"mock_id", VT_TEXT(in.e.mock.id), VT_SCAN(out.d.mock.id = s.Text(col))},
    {"mock_name", VT_TEXT(in.e.mock.name), VT_SCAN(out.d.mock.name = s.Text(col))},
    {"request_body_ref", VT_TEXT(in.e.request.body.ref),
     VT_DETAIL(out.d.request_body_ref = s.Text(col))},
    {"response_body_ref", VT_TEXT(in.resp ? string_view(in.resp->body.ref) : string_view()),
     VT_DETAIL(out.d.response_body_ref = s.Text(col))},
    {"intervention", VT_TEXT(in.e.intervention), VT_SCAN(out.d.intervention = s.Text(col))},
    {"stream_messages_in", nullptr, VT_SCAN(out.stream.messages_in = s.Int(col))},
    {"stream_messages_out", nullptr, VT_SCAN(out.stream.messages_out = s.Int(col))},
    {"stream_bytes_in", nullptr, VT_SCAN(out.stream.bytes_in = s.Int(col))},
    {"stream_bytes_out", nullptr, VT_SCAN(out.stream.bytes_out = s.Int(col))},
    {"stream_duration_ms", nullptr,
     VT_SCAN(out.stream.duration = traffic::FromMs(s.Real(col)))},
    {"stream_dropped", nullptr, VT_SCAN(out.stream.dropped = s.Int(col))},
    // Written after the insert, and only when a body stayed encoded (SaveUndecoded).
    {"request_body_undecoded", nullptr, VT_DETAIL(out.d.request_undecoded = s.Text(col))},
    {"response_body_undecoded", nullptr, VT_DETAIL(out.d.response_undecoded = s.Text(col))},
};
// clang-format on

#undef VT_TEXT
#undef VT_INT
#undef VT_REAL
#undef VT_SCAN
#undef VT_SCAN_ONE
#undef VT_DETAIL

}  // namespace

const std::string& InsertExchangeSql() {
  static const std::string sql = [] {
    std::string names, params;
    for (const Column& c : kColumns) {
      if (c.bind == nullptr) continue;
      if (!names.empty()) {
        names += ", ";
        params += ", ";
      }
      names += c.name;
      params += "?";
    }
    return "INSERT INTO exchanges (" + names + ") VALUES (" + params +
           ") ON CONFLICT (id) DO NOTHING";
  }();
  return sql;
}

ExchangeRow PrepareExchangeRow(const traffic::Exchange& e) {
  ExchangeRow r;
  r.host = e.Host();
  r.path = e.Path();
  r.request_headers = EncodeHeader(e.request.headers);
  r.response_headers = e.response ? EncodeHeader(e.response->headers) : std::string("{}");
  r.started_at = FormatStoredTime(e.started_at);
  return r;
}

void BindExchange(Stmt& s, const traffic::Exchange& e, int64_t sequence, const ExchangeRow* row) {
  std::optional<ExchangeRow> own;
  if (row == nullptr) row = &own.emplace(PrepareExchangeRow(e));
  const Source in{e, sequence, e.response ? &*e.response : nullptr, *row};
  int i = 1;
  for (const Column& c : kColumns) {
    if (c.bind != nullptr) c.bind(s, i++, in);
  }
}

namespace {

// "a, b, ..." of the columns that `keep` keeps, in the table's order; `blank` names the
// columns read as an empty blob in their place.
std::string ColumnList(bool (*keep)(const Column&), bool (*blank)(const Column&) = nullptr) {
  std::string names;
  for (const Column& c : kColumns) {
    if (!keep(c)) continue;
    if (!names.empty()) names += ", ";
    names += blank != nullptr && blank(c) ? "x''" : c.name;
  }
  return names;
}

bool IsInlineBody(const Column& c) {
  return std::string_view(c.name) == "request_body" || std::string_view(c.name) == "response_body";
}

}  // namespace

const std::string& DetailColumnsSql(bool with_bodies) {
  static const std::string all = ColumnList([](const Column&) { return true; });
  static const std::string bodiless = ColumnList([](const Column&) { return true; }, IsInlineBody);
  return with_bodies ? all : bodiless;
}

base::Result<traffic::Detail> ScanDetail(const Stmt& s) {
  DetailTarget out;
  int col = 0;
  for (const Column& c : kColumns) VT_RETURN_IF_ERROR(c.scan(s, col++, out));
  if (out.d.status_code == 101) out.d.stream = out.stream;
  return std::move(out.d);
}

const std::string& SummaryColumnsSql() {
  static const std::string sql = ColumnList([](const Column& c) { return c.summary != nullptr; });
  return sql;
}

base::Result<traffic::Summary> ScanSummary(const Stmt& s) {
  SummaryTarget out;
  int col = 0;
  for (const Column& c : kColumns) {
    if (c.summary != nullptr) VT_RETURN_IF_ERROR(c.summary(s, col++, out));
  }
  if (out.d.status_code == 101) out.d.stream = out.stream;
  return std::move(out.d);
}

base::Result<base::Time> ParseStoredTime(const std::string& text, const std::string& id) {
  auto t = base::ParseRfc3339(text);
  if (!t) return base::Fail(base::Wrapf(t.error(), "разобрать время обмена {}", id));
  return *t;
}

}  // namespace vantrell::platform::storage::sqlite
