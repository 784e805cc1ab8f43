// Mock rules drafted from captured traffic: one captured exchange, or several endpoints
// picked in the traffic tree, each become a disabled rule with the captured status, headers
// and body, so nothing changes in the proxy until the user has looked at the rule and
// switched it on. The endpoint selection is shared with the mock servers made from traffic.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/app/exchange_bodies.h"
#include "internal/app/session.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/domain/mocks/rule.h"
#include "internal/domain/mocks/selection.h"
#include "internal/domain/traffic/repository.h"

namespace vantrell::app {

inline constexpr std::string_view kWarningNoResponse =
    "Сервер не ответил на этот запрос, поэтому в моке стоит код 200 и пустое тело.";
inline constexpr std::string_view kWarningTruncatedBody =
    "Тело ответа было сохранено не полностью — в мок попало только его начало. Полный файл "
    "можно подставить кнопкой «Заменить файл…».";

// A body kept as it was recorded because it could not be decoded: "%s" is the reason.
inline constexpr std::string_view kWarningEncodedBody =
    "Тело ответа не удалось распаковать ({}), поэтому в мок оно попало как есть, с заголовком "
    "Content-Encoding.";
inline constexpr std::string_view kSkipMissingBody =
    "файл тела ответа не найден, мок из этого обмена не сделать — пропущено.";

// A rule made from an exchange, with the captured response body it is to be saved with.
struct MockDraft {
  domain::mocks::Rule rule;
  BodySource body;
  std::vector<std::string> warnings;
  // Why the exchange cannot become a mock (an informational answer such as a WebSocket
  // upgrade, an exchange that failed after its answer began); empty when it can.
  std::string unusable;
};

struct MocksBatch {
  std::vector<domain::mocks::Rule> created;
  int64_t skipped = 0;  // endpoints that already had a rule
  std::vector<std::string> warnings;
};

// One endpoint picked in the traffic tree; the path carries no query.
struct EndpointRef {
  std::string host;
  std::string method;
  std::string path;
  friend bool operator==(const EndpointRef&, const EndpointRef&) = default;
};

// The captured endpoint rows that the picks name, and the picked hosts.
struct EndpointSelection {
  std::vector<domain::traffic::Endpoint> endpoints;  // in the repository's order per host
  std::vector<std::string> hosts;  // distinct, as given, in order of first appearance
};

// The response-header names (lower case) that a rule made from traffic never copies; the
// body reaches the body file decoded, and the serving side sets its own framing and date.
inline constexpr std::string_view kMockSkippedHeaders[] = {
    "content-length", "content-encoding", "transfer-encoding", "connection", "keep-alive", "date"};

// The captured response headers without the skipped ones: names in byte order, one header
// per stored value in stored order.
std::vector<domain::mocks::Header> MockHeaders(const domain::traffic::Header& headers);

// The disabled rule for a stored exchange (nothing is saved): the captured method and host,
// the path without its query, the status (200 with a warning when no response came), the
// copied headers and the response body to save with it.
MockDraft MockFromDetail(const domain::traffic::Detail& detail);

// Opens the body a draft is saved with. A body that stays encoded (it could not be decoded)
// gets its Content-Encoding back in the draft's rule, and a warning. A body file that is
// gone is ErrBodyFileNotFound.
base::Result<std::unique_ptr<BodyStream>> OpenDraftBody(const Session& session, MockDraft& draft);

// Whether a rule, enabled or not, already answers exactly this endpoint: method and host
// equal ignoring case (the endpoint's host without its port, as rules keep it), path equal.
bool HasMockFor(const std::vector<domain::mocks::Rule>& rules,
                const domain::traffic::Endpoint& endpoint);

// The captured proxy endpoints among `refs`. No refs, or none of them captured:
// ErrNoEndpointsChosen; a ref with a blank host: ErrNoBranchHost.
base::Result<EndpointSelection> SelectEndpoints(const Session& session, const base::Context& ctx,
                                                const std::vector<EndpointRef>& refs);

// A disabled rule from one stored exchange, saved with its body; the mock cache is reloaded.
base::Result<MockDraft> MockFromExchange(const Sessions& sessions, const base::Context& ctx,
                                         const std::string& exchange_id);

// One disabled rule per picked endpoint that has none yet; an endpoint whose sample cannot
// become a mock is skipped with a warning that names it. Whole or nothing: on a failure the
// rules saved before it are deleted again and the batch is empty.
std::pair<MocksBatch, base::Status> MocksFromSelection(const Sessions& sessions,
                                                       const base::Context& ctx,
                                                       const std::vector<EndpointRef>& refs);

}  // namespace vantrell::app
