// The traffic records the page receives: exchange rows, one exchange in full with body
// previews, endpoints, WebSocket messages and storage figures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/api/codec.h"
#include "internal/api/encoding.h"
#include "internal/domain/traffic/exchange.h"
#include "internal/domain/traffic/repository.h"

namespace vantrell::app {
class Session;
struct TrafficStorage;
}  // namespace vantrell::app

namespace vantrell::api {

// Previews show at most this much of a body, images up to the larger limit.
inline constexpr int64_t kPreviewLimit = 524288;
inline constexpr int64_t kImagePreviewLimit = 10485760;

struct StreamDTO {
  int64_t messages_in = 0, messages_out = 0, bytes_in = 0, bytes_out = 0, dropped = 0;
  double duration_ms = 0;
};

struct ExchangeSummaryDTO {
  std::string id;
  int64_t sequence = 0;
  std::string scheme, state, method, host, path;
  int64_t status_code = 0;
  std::string status_text, status_class;
  int64_t request_size = 0, response_size = 0;
  std::string response_kind;
  std::string failure_message;  // left out when empty
  std::string client_address;
  std::string started_at;
  double duration_ms = 0;
  std::string mock_id, mock_name, intervention;
  std::optional<StreamDTO> stream;  // left out when there is none
};

struct BodyDTO {
  std::string kind;
  std::string media_type;
  int64_t size = 0;
  std::string text;    // left out when empty
  std::string base64;  // left out when empty
  bool truncated = false;
  bool preview = false;
  // Why the stored body could not be read ("файл тела не найден" when its file is gone);
  // left out when it was.
  std::string problem;
  // Why the bytes are shown raw although the body names a content coding; left out when
  // empty.
  std::string undecoded;
};

struct ExchangeDetailDTO {
  ExchangeSummaryDTO summary;
  std::string request_proto;
  std::vector<HeaderEntryDTO> request_headers;
  BodyDTO request_body;
  std::string response_proto;
  std::vector<HeaderEntryDTO> response_headers;
  BodyDTO response_body;
  std::string failure_stage, failure_message;  // left out when empty
  double time_to_first_byte_ms = 0, duration_ms = 0, dns_ms = 0, connect_ms = 0, tls_ms = 0;
  std::string origin;
};

struct EndpointDTO {
  std::string host, path, method;
  int64_t count = 0, failures = 0;
  std::string last_at;
};

struct ExchangeMessageDTO {
  int64_t sequence = 0;
  std::string direction, kind;
  int64_t size = 0;
  double offset_ms = 0;
  std::string body;
  bool truncated = false;
};

struct ExchangeMessagesDTO {
  std::string exchange_id;
  std::vector<ExchangeMessageDTO> messages;
};

struct ExchangePage {
  std::vector<ExchangeSummaryDTO> items;
  int64_t total = 0;
};

struct ExchangeQuery {
  std::string search;
  std::vector<std::string> methods;
  std::vector<std::string> status_classes;  // "statusClasses"
  std::string host;
  std::string path_prefix;      // "pathPrefix"
  int64_t before_sequence = 0;  // "beforeSequence"
  int64_t limit = 0;
};

struct TrafficPrunedDTO {
  std::string workspace_id;
  int64_t through = 0;
  int64_t count = 0;
};

struct SavedFile {
  std::string path;
  int64_t bytes = 0;
  bool truncated = false;
};

json::Value ToJson(const StreamDTO& d);
json::Value ToJson(const ExchangeSummaryDTO& d);
json::Value ToJson(const BodyDTO& d);
json::Value ToJson(const HeaderEntryDTO& d);
json::Value ToJson(const ExchangeDetailDTO& d);
json::Value ToJson(const EndpointDTO& d);
json::Value ToJson(const ExchangeMessageDTO& d);
json::Value ToJson(const ExchangeMessagesDTO& d);
json::Value ToJson(const ExchangePage& d);
json::Value ToJson(const TrafficPrunedDTO& d);
json::Value ToJson(const SavedFile& d);
json::Value ToJson(const app::TrafficStorage& s);
base::Status FromJson(const json::Value& v, std::string_view path, ExchangeQuery& out);

ExchangeSummaryDTO ToSummaryDTO(const domain::traffic::Summary& s);
std::vector<ExchangeSummaryDTO> ToSummaryDTOs(const std::vector<domain::traffic::Summary>& list);
BodyDTO ToBodyDTO(std::string_view bytes, bool complete, int64_t size, std::string_view media_type,
                  std::string_view kind, bool truncated);
ExchangeDetailDTO ToDetailDTO(const domain::traffic::Detail& d, std::string_view request_preview,
                              bool request_complete, std::string_view response_preview,
                              bool response_complete);
// The preview bytes of one side and whether they are the whole body. Without a session, the
// inline bytes (whole when neither truncated nor spilled); a failed read falls back to the
// inline bytes, marked incomplete. `undecoded`, when given, receives why the bytes are raw
// although the side names a content coding (empty when they are decoded).
std::pair<std::string, bool> LoadPreview(const app::Session* session, std::string_view part,
                                         std::string_view kind, const domain::traffic::Detail& d,
                                         std::string* undecoded = nullptr);
ExchangeDetailDTO ToDetailDTOWithBodies(const app::Session* session,
                                        const domain::traffic::Detail& d);
std::vector<ExchangeMessageDTO> ToMessageDTOs(const std::vector<domain::traffic::Message>& list);
std::vector<EndpointDTO> ToEndpointDTOs(const std::vector<domain::traffic::Endpoint>& list);
// The repository's filter of a page query, for exchanges of `origin`.
domain::traffic::Filter ToFilter(const ExchangeQuery& q, std::string_view origin);

}  // namespace vantrell::api
