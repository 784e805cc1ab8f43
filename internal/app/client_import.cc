// The API client's imports from captured traffic: one exchange as a new request, and a whole
// branch of a host as one saved request per endpoint.
#include "internal/app/client_drafts.h"
#include "internal/app/client_scenarios.h"
#include "internal/app/session.h"
#include "internal/app/traffic_credentials.h"
#include "internal/app/traffic_samples.h"
#include "internal/base/text.h"

namespace vantrell::app {

namespace apiclient = domain::apiclient;
namespace traffic = domain::traffic;

base::Result<RequestImport> ApiClient::FromExchange(const base::Context& ctx,
                                                    const std::string& exchange_id) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, sessions_.Session());
  VT_ASSIGN_OR_RETURN(traffic::Detail detail, session->Exchanges()->Get(ctx, exchange_id));
  RequestImport out{RequestFromDetail(detail), ""};
  VT_ASSIGN_OR_RETURN(out.withheld, WithholdCredentials(ctx, *session, {&out.request}));
  return out;
}

base::Result<BranchImport> ApiClient::SaveBranch(const base::Context& ctx, const std::string& host,
                                                 const std::string& prefix) {
  if (base::TrimSpace(host).empty()) return base::Fail(ErrNoBranchHost);
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, sessions_.Session());
  traffic::Repository& exchanges = *session->Exchanges();
  apiclient::CollectionStore& collections = *session->Stores().collections;
  traffic::Filter filter;
  filter.origin = std::string(traffic::kOriginProxy);
  filter.host = host;
  // The repository matches a wider set (any case, no segment boundary); a trailing "/" is
  // left out so that the branch's own path ("/v1" of "/v1/") is among its rows.
  std::string_view wide = prefix;
  while (!wide.empty() && wide.back() == '/') wide.remove_suffix(1);
  filter.path_prefix = std::string(wide);
  VT_ASSIGN_OR_RETURN(std::vector<traffic::Endpoint> rows, exchanges.Endpoints(ctx, filter));
  // The host folder stays even when the branch holds nothing.
  VT_ASSIGN_OR_RETURN(std::string top, collections.EnsureFolder("", host));
  const FolderEnsurer ensure = [&collections](std::string_view parent, std::string_view name) {
    return collections.EnsureFolder(parent, name);
  };
  // Every request is drafted first, so that their credentials go into the environment in
  // one save before any file is written.
  std::vector<std::pair<std::string, apiclient::Request>> drafts;
  for (const traffic::Endpoint& row : rows) {
    // The repository's prefix match ignores case and segment boundaries.
    if (!InBranch(row.path, prefix)) continue;
    VT_ASSIGN_OR_RETURN(traffic::Detail sample, SampleFor(ctx, exchanges, row));
    VT_ASSIGN_OR_RETURN(std::string folder, EnsureFolders(ensure, top, row.path));
    apiclient::Request r = RequestFromDetail(sample);
    r.name = RequestName(row.method, row.path);
    drafts.emplace_back(std::move(folder), std::move(r));
  }
  std::vector<apiclient::Request*> requests;
  for (auto& [folder, r] : drafts) requests.push_back(&r);
  VT_ASSIGN_OR_RETURN(std::string withheld, WithholdCredentials(ctx, *session, requests));
  int64_t created = 0;
  for (const auto& [folder, r] : drafts) {
    VT_RETURN_IF_ERROR(collections.SaveNew(ctx, folder, r));
    ++created;
  }
  return BranchImport{std::move(top), created, std::move(withheld)};
}

}  // namespace vantrell::app
