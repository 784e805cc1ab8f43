#include "internal/domain/traffic/exchange.h"

#include "internal/base/text.h"

namespace vantrell::domain::traffic {

std::string Header::Get(std::string_view name) const {
  if (auto it = find(std::string(name)); it != end() && !it->second.empty()) {
    return it->second.front();
  }
  for (const auto& [key, values] : *this) {
    if (!values.empty() && base::EqualFold(key, name)) return values.front();
  }
  return "";
}

std::string Exchange::Host() const { return request.url ? request.url->host : ""; }

std::string Exchange::Path() const {
  if (!request.url) return "";
  std::string path = request.url->escaped_path.empty() ? "/" : request.url->escaped_path;
  if (!request.url->raw_query.empty()) path.append("?").append(request.url->raw_query);
  return path;
}

StatusClass ClassifyStatus(std::string_view state, int code) {
  if (state == kStateFailed) return std::string(kStatusFailed);
  if (code == 0) return std::string(kStatusPending);
  if (code < 200) return std::string(kStatusInformational);
  if (code < 300) return std::string(kStatusSuccess);
  if (code < 400) return std::string(kStatusRedirect);
  if (code < 500) return std::string(kStatusClientError);
  return std::string(kStatusServerError);
}

StatusClass Exchange::StatusClass() const { return ClassifyStatus(state, StatusCode()); }

Summary Exchange::Summary(int64_t sequence) const {
  traffic::Summary s;
  s.id = id;
  s.sequence = sequence;
  s.origin = origin;
  s.scheme = scheme;
  s.state = state;
  s.client_address = client.address;
  s.method = request.method;
  s.host = Host();
  s.path = Path();
  s.status_code = StatusCode();
  s.status_class = StatusClass();
  s.request_size = request.body.size;
  s.request_kind = request.body.media_type.kind;
  if (response) {
    s.response_size = response->body.size;
    s.response_kind = response->body.media_type.kind;
  } else {
    s.response_size = 0;
    s.response_kind = std::string(kKindEmpty);
  }
  s.failure_message = failure ? failure->message : "";
  s.started_at = started_at;
  s.time_to_first_byte_ms = ToMs(timing.time_to_first_byte);
  s.total_ms = ToMs(timing.total);
  s.mock = mock;
  s.stream = stream;
  s.intervention = intervention;
  return s;
}

}  // namespace vantrell::domain::traffic
