#include "internal/api/traffic_dto.h"

#include <limits>

#include "internal/app/exchange_bodies.h"
#include "internal/app/retention.h"
#include "internal/app/session.h"
#include "internal/base/base64.h"
#include "internal/base/http.h"
#include "internal/base/text.h"

namespace vantrell::api {

namespace traffic = domain::traffic;

json::Value ToJson(const StreamDTO& d) {
  json::Object o;
  o.emplace("messagesIn", d.messages_in);
  o.emplace("messagesOut", d.messages_out);
  o.emplace("bytesIn", d.bytes_in);
  o.emplace("bytesOut", d.bytes_out);
  o.emplace("dropped", d.dropped);
  o.emplace("durationMs", d.duration_ms);
  return o;
}

json::Value ToJson(const ExchangeSummaryDTO& d) {
  json::Object o;
  o.emplace("id", d.id);
  o.emplace("sequence", d.sequence);
  o.emplace("scheme", d.scheme);
  o.emplace("state", d.state);
  o.emplace("method", d.method);
  o.emplace("host", d.host);
  o.emplace("path", d.path);
  o.emplace("statusCode", d.status_code);
  o.emplace("statusText", d.status_text);
  o.emplace("statusClass", d.status_class);
  o.emplace("requestSize", d.request_size);
  o.emplace("responseSize", d.response_size);
  o.emplace("responseKind", d.response_kind);
  if (!d.failure_message.empty()) o.emplace("failureMessage", d.failure_message);
  o.emplace("clientAddress", d.client_address);
  o.emplace("startedAt", d.started_at);
  o.emplace("durationMs", d.duration_ms);
  o.emplace("mockId", d.mock_id);
  o.emplace("mockName", d.mock_name);
  o.emplace("intervention", d.intervention);
  if (d.stream) o.emplace("stream", ToJson(*d.stream));
  return o;
}

json::Value ToJson(const BodyDTO& d) {
  json::Object o;
  o.emplace("kind", d.kind);
  o.emplace("mediaType", d.media_type);
  o.emplace("size", d.size);
  if (!d.text.empty()) o.emplace("text", d.text);
  if (!d.base64.empty()) o.emplace("base64", d.base64);
  o.emplace("truncated", d.truncated);
  o.emplace("preview", d.preview);
  if (!d.problem.empty()) o.emplace("problem", d.problem);
  if (!d.undecoded.empty()) o.emplace("undecoded", d.undecoded);
  return o;
}

json::Value ToJson(const HeaderEntryDTO& d) {
  json::Object o;
  o.emplace("name", d.name);
  o.emplace("value", d.value);
  return o;
}

json::Value ToJson(const ExchangeDetailDTO& d) {
  json::Object o;
  o.emplace("summary", ToJson(d.summary));
  o.emplace("requestProto", d.request_proto);
  o.emplace("requestHeaders", api::ToJson(d.request_headers));
  o.emplace("requestBody", ToJson(d.request_body));
  o.emplace("responseProto", d.response_proto);
  o.emplace("responseHeaders", api::ToJson(d.response_headers));
  o.emplace("responseBody", ToJson(d.response_body));
  if (!d.failure_stage.empty()) o.emplace("failureStage", d.failure_stage);
  if (!d.failure_message.empty()) o.emplace("failureMessage", d.failure_message);
  o.emplace("timeToFirstByteMs", d.time_to_first_byte_ms);
  o.emplace("durationMs", d.duration_ms);
  o.emplace("dnsMs", d.dns_ms);
  o.emplace("connectMs", d.connect_ms);
  o.emplace("tlsMs", d.tls_ms);
  o.emplace("origin", d.origin);
  return o;
}

json::Value ToJson(const EndpointDTO& d) {
  json::Object o;
  o.emplace("host", d.host);
  o.emplace("path", d.path);
  o.emplace("method", d.method);
  o.emplace("count", d.count);
  o.emplace("failures", d.failures);
  o.emplace("lastAt", d.last_at);
  return o;
}

json::Value ToJson(const ExchangeMessageDTO& d) {
  json::Object o;
  o.emplace("sequence", d.sequence);
  o.emplace("direction", d.direction);
  o.emplace("kind", d.kind);
  o.emplace("size", d.size);
  o.emplace("offsetMs", d.offset_ms);
  o.emplace("body", d.body);
  o.emplace("truncated", d.truncated);
  return o;
}

json::Value ToJson(const ExchangeMessagesDTO& d) {
  json::Object o;
  o.emplace("exchangeId", d.exchange_id);
  o.emplace("messages", api::ToJson(d.messages));
  return o;
}

json::Value ToJson(const ExchangePage& d) {
  json::Object o;
  o.emplace("items", api::ToJson(d.items));
  o.emplace("total", d.total);
  return o;
}

json::Value ToJson(const TrafficPrunedDTO& d) {
  json::Object o;
  o.emplace("workspaceId", d.workspace_id);
  o.emplace("through", d.through);
  o.emplace("count", d.count);
  return o;
}

json::Value ToJson(const SavedFile& d) {
  json::Object o;
  o.emplace("path", d.path);
  o.emplace("bytes", d.bytes);
  o.emplace("truncated", d.truncated);
  return o;
}

json::Value ToJson(const app::TrafficStorage& s) {
  json::Object o;
  o.emplace("databaseBytes", s.database_bytes);
  o.emplace("bodiesBytes", s.bodies_bytes);
  o.emplace("exchanges", s.exchanges);
  return o;
}

base::Status FromJson(const json::Value& v, std::string_view path, ExchangeQuery& out) {
  VT_ASSIGN_OR_RETURN(auto r, json::ObjectReader::Of(v, std::string(path)));
  VT_RETURN_IF_ERROR(r.Read("search", out.search));
  VT_RETURN_IF_ERROR(r.Read("methods", out.methods));
  VT_RETURN_IF_ERROR(r.Read("statusClasses", out.status_classes));
  VT_RETURN_IF_ERROR(r.Read("host", out.host));
  VT_RETURN_IF_ERROR(r.Read("pathPrefix", out.path_prefix));
  VT_RETURN_IF_ERROR(r.Read("beforeSequence", out.before_sequence));
  VT_RETURN_IF_ERROR(r.Read("limit", out.limit));
  return base::Ok();
}

namespace {

StreamDTO ToStreamDTO(const traffic::Stream& s) {
  StreamDTO d;
  d.messages_in = s.messages_in;
  d.messages_out = s.messages_out;
  d.bytes_in = s.bytes_in;
  d.bytes_out = s.bytes_out;
  d.dropped = s.dropped;
  d.duration_ms = traffic::ToMs(s.duration);
  return d;
}

}  // namespace

ExchangeSummaryDTO ToSummaryDTO(const traffic::Summary& s) {
  ExchangeSummaryDTO d;
  d.id = s.id;
  d.sequence = s.sequence;
  d.scheme = s.scheme;
  d.state = s.state;
  d.method = s.method;
  d.host = s.host;
  d.path = s.path;
  d.status_code = s.status_code;
  d.status_text = std::string(base::ReasonPhrase(s.status_code));
  d.status_class = s.status_class;
  d.request_size = s.request_size;
  d.response_size = s.response_size;
  d.response_kind = s.response_kind;
  d.failure_message = s.failure_message;
  d.client_address = s.client_address;
  d.started_at = base::FormatRfc3339Nano(s.started_at);
  d.duration_ms = s.total_ms;
  d.mock_id = s.mock.id;
  d.mock_name = s.mock.name;
  d.intervention = s.intervention;
  if (s.stream) d.stream = ToStreamDTO(*s.stream);
  return d;
}

std::vector<ExchangeSummaryDTO> ToSummaryDTOs(const std::vector<traffic::Summary>& list) {
  std::vector<ExchangeSummaryDTO> out;
  out.reserve(list.size());
  for (const auto& s : list) out.push_back(ToSummaryDTO(s));
  return out;
}

BodyDTO ToBodyDTO(std::string_view bytes, bool complete, int64_t size, std::string_view media_type,
                  std::string_view kind, bool truncated) {
  BodyDTO d;
  d.kind = std::string(kind);
  d.media_type = std::string(media_type);
  d.size = size;
  d.truncated = truncated;
  d.preview = !complete;
  if (bytes.empty()) {
    if (d.kind.empty()) d.kind = std::string(traffic::kKindEmpty);
    return d;
  }
  if (kind == traffic::kKindImage) {
    if (complete) d.base64 = base::Base64Encode(bytes);
    return d;
  }
  std::string_view shown = bytes;
  if (shown.size() > static_cast<size_t>(kPreviewLimit)) {
    shown = shown.substr(0, static_cast<size_t>(kPreviewLimit));
    d.preview = true;
  }
  if (d.preview) shown = TrimCutCharacter(shown);
  if (kind == traffic::kKindBinary || !base::ValidUtf8(shown)) {
    d.base64 = base::Base64Encode(shown);
  } else {
    d.text = std::string(shown);
  }
  return d;
}

ExchangeDetailDTO ToDetailDTO(const traffic::Detail& x, std::string_view request_preview,
                              bool request_complete, std::string_view response_preview,
                              bool response_complete) {
  ExchangeDetailDTO d;
  ExchangeSummaryDTO& s = d.summary;
  s.id = x.id;
  s.sequence = x.sequence;
  s.scheme = x.scheme;
  s.state = x.state;
  s.method = x.method;
  s.host = x.host;
  s.path = x.path;
  s.status_code = x.status_code;
  s.status_text = std::string(base::ReasonPhrase(x.status_code));
  s.status_class = x.status_class;
  s.request_size = x.request_size;
  s.response_size = x.response_size;
  s.response_kind = x.response_kind;
  s.failure_message = x.failure_message;
  s.client_address = x.client_address;
  s.started_at = base::FormatRfc3339Nano(x.started_at);
  s.duration_ms = x.total_ms;
  s.mock_id = x.mock.id;
  s.mock_name = x.mock.name;
  s.intervention = x.intervention;
  if (x.stream) s.stream = ToStreamDTO(*x.stream);
  d.request_proto = x.request_proto;
  d.request_headers = ToHeaderEntries(x.request_headers);
  d.request_body = ToBodyDTO(request_preview, request_complete, x.request_size,
                             x.request_media_type, x.request_kind, x.request_truncated);
  d.response_proto = x.response_proto;
  d.response_headers = ToHeaderEntries(x.response_headers);
  d.response_body = ToBodyDTO(response_preview, response_complete, x.response_size,
                              x.response_media_type, x.response_kind, x.response_truncated);
  d.failure_stage = x.failure_stage;
  d.failure_message = x.failure_message;
  d.time_to_first_byte_ms = x.time_to_first_byte_ms;
  d.duration_ms = x.total_ms;
  d.dns_ms = x.phases.dns_ms;
  d.connect_ms = x.phases.connect_ms;
  d.tls_ms = x.phases.tls_ms;
  d.origin = x.origin;
  return d;
}

namespace {

struct Preview {
  std::string bytes;
  bool complete = false;
  std::string problem;    // why the body file did not read; empty when it did
  std::string undecoded;  // why the bytes are raw although the side names a coding
};

Preview ReadPreview(const app::Session* session, std::string_view part, std::string_view kind,
                    const traffic::Detail& d) {
  auto source = app::BodyOf(part, d);
  if (!source) return {};
  Preview out;
  out.undecoded = source->undecoded;
  int64_t limit = kind == traffic::kKindImage ? kImagePreviewLimit : kPreviewLimit;
  if (session != nullptr) {
    app::BodyPreviewResult preview = session->BodyPreview(*source, limit);
    if (!preview.status) {
      // A body whose file is gone reads as missing, never as an empty body.
      namespace bodyfiles = platform::storage::bodyfiles;
      out.problem = base::Is(preview.status.error(), bodyfiles::ErrBodyFileNotFound)
                        ? bodyfiles::ErrBodyFileNotFound.Text()
                        : preview.status.error().Text();
      out.bytes = source->inline_bytes;
      return out;
    }
    out.bytes = std::move(preview.bytes);
    out.complete = preview.complete;
    out.undecoded = std::move(preview.undecoded);
    return out;
  }
  out.bytes = source->inline_bytes;
  out.complete = !source->truncated && source->ref.empty();
  return out;
}

}  // namespace

std::pair<std::string, bool> LoadPreview(const app::Session* session, std::string_view part,
                                         std::string_view kind, const traffic::Detail& d,
                                         std::string* undecoded) {
  Preview p = ReadPreview(session, part, kind, d);
  if (undecoded != nullptr) *undecoded = std::move(p.undecoded);
  return {std::move(p.bytes), p.complete};
}

ExchangeDetailDTO ToDetailDTOWithBodies(const app::Session* session, const traffic::Detail& d) {
  Preview request = ReadPreview(session, "request", d.request_kind, d);
  Preview response = ReadPreview(session, "response", d.response_kind, d);
  ExchangeDetailDTO dto =
      ToDetailDTO(d, request.bytes, request.complete, response.bytes, response.complete);
  // Raw compressed bytes are shown as the bytes they are, with the reason beside them.
  auto raw = [](BodyDTO& body, const Preview& p) {
    if (p.undecoded.empty()) return;
    BodyDTO shown = ToBodyDTO(p.bytes, p.complete, body.size, body.media_type,
                              traffic::kKindBinary, body.truncated);
    shown.undecoded = p.undecoded;
    body = std::move(shown);
  };
  raw(dto.request_body, request);
  raw(dto.response_body, response);
  dto.request_body.problem = std::move(request.problem);
  dto.response_body.problem = std::move(response.problem);
  return dto;
}

std::vector<ExchangeMessageDTO> ToMessageDTOs(const std::vector<traffic::Message>& list) {
  std::vector<ExchangeMessageDTO> out;
  out.reserve(list.size());
  for (const auto& m : list) {
    ExchangeMessageDTO d;
    d.sequence = m.sequence;
    d.direction = m.direction;
    d.kind = m.kind;
    d.size = m.size;
    d.offset_ms = traffic::ToMs(m.offset);
    d.body =
        m.kind == traffic::kMessageBinary ? base::Base64Encode(m.body) : base::ToValidUtf8(m.body);
    d.truncated = m.truncated;
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<EndpointDTO> ToEndpointDTOs(const std::vector<traffic::Endpoint>& list) {
  std::vector<EndpointDTO> out;
  out.reserve(list.size());
  for (const auto& e : list) {
    out.push_back(
        {e.host, e.path, e.method, e.count, e.failures, base::FormatRfc3339Nano(e.last_at)});
  }
  return out;
}

traffic::Filter ToFilter(const ExchangeQuery& q, std::string_view origin) {
  traffic::Filter f;
  f.origin = std::string(origin);
  f.search = q.search;
  f.methods = q.methods;
  f.status_classes = q.status_classes;
  f.host = q.host;
  f.path_prefix = q.path_prefix;
  f.before_sequence = q.before_sequence;
  // A limit outside what the repository takes falls to its default.
  f.limit = q.limit >= 1 && q.limit <= 1000 ? static_cast<int>(q.limit) : 0;
  return f;
}

}  // namespace vantrell::api
