#include "internal/app/mocks_from_traffic.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "internal/app/captured_body_saves.h"
#include "internal/app/traffic_samples.h"
#include "internal/base/crypto.h"
#include "internal/base/text.h"

namespace vantrell::app {

namespace mocks = domain::mocks;
namespace traffic = domain::traffic;

namespace {

bool Skipped(std::string_view name) {
  const std::string lower = base::AsciiLower(name);
  return std::ranges::find(kMockSkippedHeaders, lower) != std::end(kMockSkippedHeaders);
}

// Saves a draft's rule with its captured body through the workspace's mocks store.
base::Result<mocks::Rule> SaveDraft(const Session& session, const base::Context& ctx,
                                    const MockDraft& draft) {
  mocks::Store& store = *session.Stores().mocks;
  return SaveWithBody(
      session, [&](const mocks::BodyChange& change) { return store.Save(ctx, draft.rule, change); },
      draft.body);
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
  return draft;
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
  for (const traffic::Endpoint& endpoint : selection->endpoints) {
    if (HasMockFor(existing, endpoint)) {
      ++batch.skipped;
      continue;
    }
    base::Result<traffic::Detail> sample = SampleFor(ctx, *(*session)->Exchanges(), endpoint);
    if (!sample) return {std::move(batch), base::Fail(sample.error())};
    MockDraft draft = MockFromDetail(*sample);
    draft.rule.match.path = endpoint.path;
    base::Result<mocks::Rule> saved = SaveDraft(**session, ctx, draft);
    if (!saved) return {std::move(batch), base::Fail(saved.error())};
    batch.created.push_back(std::move(*saved));
    for (const std::string& w : draft.warnings) {
      batch.warnings.push_back(endpoint.method + " " + endpoint.host + endpoint.path + ": " + w);
    }
  }
  return {std::move(batch), (*session)->ReloadMocks(ctx)};
}

}  // namespace vantrell::app
