#include "internal/app/mocks_from_traffic.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "internal/app/captured_body_saves.h"
#include "internal/app/traffic_samples.h"
#include "internal/base/crypto.h"
#include "internal/base/text.h"
#include "internal/platform/capture/decode.h"

namespace vantrell::app {

namespace capture = platform::capture;
namespace mocks = domain::mocks;
namespace traffic = domain::traffic;

namespace {

bool Skipped(std::string_view name) {
  const std::string lower = base::AsciiLower(name);
  return std::ranges::find(kMockSkippedHeaders, lower) != std::end(kMockSkippedHeaders);
}

// Saves a draft's rule with its captured body through the workspace's mocks store.
base::Result<mocks::Rule> SaveDraft(const Session& session, const base::Context& ctx,
                                    MockDraft& draft) {
  VT_ASSIGN_OR_RETURN(std::unique_ptr<BodyStream> body, OpenDraftBody(session, draft));
  mocks::Store& store = *session.Stores().mocks;
  return SaveWithBody(
      *body, [&](const mocks::BodyChange& change) { return store.Save(ctx, draft.rule, change); });
}

// Why a stored exchange cannot become a mock; empty when it can.
std::string Unusable(const traffic::Detail& detail) {
  if (detail.status_code >= 100 && detail.status_code < 200) {
    return fmt::format(
        "ответ с кодом {} не окончательный (например, переход на WebSocket), мок из этого "
        "обмена не сделать — пропущено.",
        detail.status_code);
  }
  // A failure before any answer still makes a mock (status 200, with a warning); one after
  // the answer began leaves only a part of it.
  if (detail.state == traffic::kStateFailed && detail.status_code != 0) {
    std::string why =
        detail.failure_message.empty() ? std::string("ошибка") : detail.failure_message;
    return "обмен оборвался (" + why + "), мок из него не сделать — пропущено.";
  }
  return {};
}

}  // namespace

std::vector<mocks::Header> MockHeaders(const traffic::Header& headers) {
  // The map keeps its names in byte order.
  std::vector<mocks::Header> out;
  for (const auto& [name, values] : headers) {
    if (Skipped(name)) continue;
    for (const std::string& value : values) out.push_back({name, value});
  }
  return out;
}

MockDraft MockFromDetail(const traffic::Detail& detail) {
  MockDraft draft;
  const std::string path = SplitQuery(detail.path).path;
  mocks::Rule& rule = draft.rule;
  rule.id = mocks::ID(base::NewUuid());
  rule.name = RequestName(detail.method, path);
  rule.enabled = false;
  rule.match = {detail.method, detail.host, path};
  rule.response.status = detail.status_code;
  rule.response.headers = MockHeaders(detail.response_headers);
  if (detail.status_code == 0) {
    rule.response.status = 200;
    draft.warnings.emplace_back(kWarningNoResponse);
  }
  if (detail.response_truncated) draft.warnings.emplace_back(kWarningTruncatedBody);
  // "response" is always a known part.
  draft.body = BodyOf("response", detail).value_or(BodySource{});
  draft.unusable = Unusable(detail);
  return draft;
}

base::Result<std::unique_ptr<BodyStream>> OpenDraftBody(const Session& session, MockDraft& draft) {
  VT_ASSIGN_OR_RETURN(std::unique_ptr<BodyStream> body, OpenCapturedBody(session, draft.body));
  if (!body->Undecoded().empty() && capture::Encoded(draft.body.encoding)) {
    // Served as recorded, the bytes still need their coding named, or a client reads noise.
    draft.rule.response.headers.push_back(
        {"Content-Encoding", std::string(base::TrimSpace(draft.body.encoding))});
    draft.warnings.push_back(fmt::format(fmt::runtime(kWarningEncodedBody), body->Undecoded()));
  }
  return body;
}

bool HasMockFor(const std::vector<mocks::Rule>& rules, const traffic::Endpoint& endpoint) {
  // Traffic rows keep the port ("api.test:8443"); saved rules never do.
  const std::string host = mocks::NormalizeHost(endpoint.host);
  return std::ranges::any_of(rules, [&](const mocks::Rule& r) {
    return base::EqualFold(r.match.method, endpoint.method) &&
           base::EqualFold(r.match.host, host) && r.match.path == endpoint.path;
  });
}

base::Result<EndpointSelection> SelectEndpoints(const Session& session, const base::Context& ctx,
                                                const std::vector<EndpointRef>& refs) {
  if (refs.empty()) return base::Fail(mocks::ErrNoEndpointsChosen);
  using Key = std::tuple<std::string, std::string, std::string>;
  std::set<Key> wanted;
  EndpointSelection out;
  for (const EndpointRef& ref : refs) {
    if (base::TrimSpace(ref.host).empty()) return base::Fail(mocks::ErrNoBranchHost);
    if (std::ranges::find(out.hosts, ref.host) == out.hosts.end()) out.hosts.push_back(ref.host);
    wanted.emplace(ref.host, base::ToUpper(ref.method), ref.path);
  }
  for (const std::string& host : out.hosts) {
    traffic::Filter filter;
    filter.origin = std::string(traffic::kOriginProxy);
    filter.host = host;
    VT_ASSIGN_OR_RETURN(std::vector<traffic::Endpoint> rows,
                        session.Exchanges()->Endpoints(ctx, filter));
    for (traffic::Endpoint& row : rows) {
      if (wanted.contains({row.host, base::ToUpper(row.method), row.path})) {
        out.endpoints.push_back(std::move(row));
      }
    }
  }
  if (out.endpoints.empty()) return base::Fail(mocks::ErrNoEndpointsChosen);
  return out;
}

base::Result<MockDraft> MockFromExchange(const Sessions& sessions, const base::Context& ctx,
                                         const std::string& exchange_id) {
  VT_ASSIGN_OR_RETURN(auto session, sessions.Session());
  VT_ASSIGN_OR_RETURN(traffic::Detail detail,
                      session->Exchanges()->Get(ctx, traffic::ID(exchange_id)));
  MockDraft draft = MockFromDetail(detail);
  if (!draft.unusable.empty()) return base::Fail(base::Error::New(draft.unusable));
  VT_ASSIGN_OR_RETURN(draft.rule, SaveDraft(*session, ctx, draft));
  VT_RETURN_IF_ERROR(session->ReloadMocks(ctx));
  return draft;
}

std::pair<MocksBatch, base::Status> MocksFromSelection(const Sessions& sessions,
                                                       const base::Context& ctx,
                                                       const std::vector<EndpointRef>& refs) {
  MocksBatch batch;
  base::Result<std::shared_ptr<Session>> session = sessions.Session();
  if (!session) return {std::move(batch), base::Fail(session.error())};
  base::Result<EndpointSelection> selection = SelectEndpoints(**session, ctx, refs);
  if (!selection) return {std::move(batch), base::Fail(selection.error())};
  const std::vector<mocks::Rule> existing = (*session)->MockRules();
  // Whole or nothing: a failure takes back the rules saved before it.
  auto undo = [&](base::Error err) -> std::pair<MocksBatch, base::Status> {
    for (const mocks::Rule& r : batch.created) {
      (void)(*session)->Stores().mocks->Delete(ctx, r.id);
    }
    (void)(*session)->ReloadMocks(ctx);
    return {MocksBatch{}, base::Fail(std::move(err))};
  };
  for (const traffic::Endpoint& endpoint : selection->endpoints) {
    if (HasMockFor(existing, endpoint)) {
      ++batch.skipped;
      continue;
    }
    const std::string named = endpoint.method + " " + endpoint.host + endpoint.path + ": ";
    base::Result<traffic::Detail> sample = SampleFor(ctx, *(*session)->Exchanges(), endpoint);
    if (!sample) return undo(sample.error());
    MockDraft draft = MockFromDetail(*sample);
    if (!draft.unusable.empty()) {
      batch.warnings.push_back(named + draft.unusable);
      continue;
    }
    draft.rule.match.path = endpoint.path;
    base::Result<mocks::Rule> saved = SaveDraft(**session, ctx, draft);
    if (!saved && base::Is(saved.error(), platform::storage::bodyfiles::ErrBodyFileNotFound)) {
      batch.warnings.push_back(named + std::string(kSkipMissingBody));
      continue;
    }
    if (!saved) return undo(saved.error());
    batch.created.push_back(std::move(*saved));
    for (const std::string& w : draft.warnings) batch.warnings.push_back(named + w);
  }
  return {std::move(batch), (*session)->ReloadMocks(ctx)};
}

}  // namespace vantrell::app
