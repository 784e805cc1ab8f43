#include "internal/app/mock_servers_from_traffic.h"

#include <re2/re2.h>

#include <map>

#include "internal/app/captured_body_saves.h"
#include "internal/app/controllers.h"
#include "internal/app/traffic_samples.h"
#include "internal/base/crypto.h"
#include "internal/base/text.h"

namespace vantrell::app {

namespace mocks = domain::mocks;
namespace traffic = domain::traffic;

namespace {

std::string Cut(std::string_view s) { return std::string(base::TruncateRunes(s, kMaxDraftName)); }

// A segment that says little on its own: a version, a number or a long identifier.
bool PlainSegment(const std::string& segment) {
  static const RE2 kPattern("v[0-9]+|[0-9]+|[0-9a-fA-F-]{16,}");
  return RE2::FullMatch(segment, kPattern);
}

// The folder of a new endpoint for `path`: one folder per segment but the last, from the
// server's own folder down; paths of fewer than two segments stay in the server's folder.
base::Result<std::string> EnsureFolders(const base::Context& ctx, mocks::ServerStore& store,
                                        const mocks::ServerID& id, std::string_view path) {
  const std::vector<std::string> segments = PathSegments(path);
  std::string folder;
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    VT_ASSIGN_OR_RETURN(folder, store.EnsureFolder(ctx, id, folder, segments[i]));
  }
  return folder;
}

// Adds one endpoint per row to the new server `id`; warnings go into `draft`.
base::Status FillServer(Session& session, const base::Context& ctx, const mocks::ServerID& id,
                        const std::vector<std::string>& hosts,
                        const std::vector<traffic::Endpoint>& rows, MockServerDraft& draft) {
  mocks::ServerStore& store = *session.Stores().mock_servers;
  std::map<std::string, std::string> taken;  // "METHOD /path" -> the host it came from
  for (const traffic::Endpoint& row : rows) {
    const std::string key = base::ToUpper(row.method) + " " + row.path;
    if (auto it = taken.find(key); it != taken.end()) {
      draft.warnings.push_back(key + ": такая ручка уже взята с узла " + it->second +
                               ", ответ узла " + row.host + " пропущен.");
      continue;
    }
    const std::string named = row.method + " " + row.path + ": ";
    VT_ASSIGN_OR_RETURN(traffic::Detail sample, SampleFor(ctx, *session.Exchanges(), row));
    MockDraft mock = MockFromDetail(sample);
    if (!mock.unusable.empty()) {
      draft.warnings.push_back(named + mock.unusable);
      continue;
    }
    // Opened before anything is written for it, so a body file that is gone leaves no folder.
    base::Result<std::unique_ptr<BodyStream>> body = OpenDraftBody(session, mock);
    if (!body && base::Is(body.error(), platform::storage::bodyfiles::ErrBodyFileNotFound)) {
      draft.warnings.push_back(named + std::string(kSkipMissingBody));
      continue;
    }
    if (!body) return base::Fail(std::move(body).error());
    taken.emplace(key, row.host);
    base::Result<std::string> folder = EnsureFolders(ctx, store, id, row.path);
    if (!folder) {
      (void)(*body)->Close();
      return base::Fail(std::move(folder).error());
    }
    mocks::Endpoint endpoint;
    static_cast<mocks::Rule&>(endpoint) = std::move(mock.rule);
    endpoint.id = mocks::ID(base::NewUuid());
    endpoint.name = EndpointName(row.path);
    endpoint.enabled = true;
    endpoint.folder = std::move(*folder);
    endpoint.match.path = row.path;
    for (mocks::Header& h : endpoint.response.headers) {
      h.value = mocks::RewriteBaseURLs(h.value, hosts);
    }
    for (const std::string& w : mock.warnings) draft.warnings.push_back(named + w);
    // A new endpoint each time: the server is read back once, after the last.
    VT_RETURN_IF_ERROR(SaveRewrittenBody(**body, hosts, [&](const mocks::BodyChange& change) {
      return store.AddEndpoint(ctx, id, endpoint, change);
    }));
  }
  return base::Ok();
}

base::Result<MockServerDraft> FromEndpoints(Session& session, MockServerController& servers,
                                            const base::Context& ctx, std::string_view name,
                                            const std::vector<std::string>& hosts,
                                            const std::vector<traffic::Endpoint>& rows) {
  VT_ASSIGN_OR_RETURN(mocks::Server created, servers.Create(ctx, name));
  const mocks::ServerID id = created.id;
  // Whole or nothing: a failure takes the new server away again, folder, files and port.
  auto undo = [&](base::Error err) -> base::Result<MockServerDraft> {
    if (base::Status st = servers.Delete(ctx, id.String()); !st) {
      return base::Fail(base::Error::Joined({std::move(err), st.error()}));
    }
    return base::Fail(std::move(err));
  };
  // The free-port search and the creation are two steps: a definition that took the port
  // meanwhile (another program writing into the workspace) makes the draft fail.
  for (const mocks::Server& other : session.MockServerDefinitions()) {
    if (other.id != id && other.port == created.port) {
      return undo(
          mocks::PortConflictError{created.port, mocks::ServerPortOwner(other.name)}.ToError());
    }
  }
  MockServerDraft draft;
  if (base::Status st = FillServer(session, ctx, id, hosts, rows, draft); !st) {
    return undo(st.error());
  }
  mocks::ServerStore& store = *session.Stores().mock_servers;
  base::Result<mocks::Server> server = store.Get(ctx, id);
  if (!server) return undo(server.error());
  draft.server = std::move(*server);
  VT_RETURN_IF_ERROR(session.ReloadMockServers(ctx));
  return draft;
}

}  // namespace

std::string BranchServerName(std::string_view host, std::string_view prefix) {
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  return Cut(std::string(host) + std::string(prefix));
}

std::string SelectionServerName(const std::vector<std::string>& hosts) {
  std::string joined;
  for (const std::string& h : hosts) {
    if (!joined.empty()) joined += ", ";
    joined += h;
  }
  return Cut(joined);
}

std::string EndpointName(std::string_view path) {
  const std::vector<std::string> segments = PathSegments(path);
  if (segments.empty()) return "/";
  const std::string& last = segments.back();
  if (segments.size() >= 2 && PlainSegment(last)) {
    return Cut(segments[segments.size() - 2] + "/" + last);
  }
  return Cut(last);
}

base::Result<MockServerDraft> MockServerFromBranch(const Sessions& sessions,
                                                   MockServerController& servers,
                                                   const base::Context& ctx, std::string_view host,
                                                   std::string_view prefix) {
  if (base::TrimSpace(host).empty()) return base::Fail(mocks::ErrNoBranchHost);
  VT_ASSIGN_OR_RETURN(auto session, sessions.Session());
  traffic::Filter filter;
  filter.origin = std::string(traffic::kOriginProxy);
  filter.host = std::string(host);
  // The repository's match is a plain text prefix: without the trailing "/" it also
  // holds the branch's own path, and InBranch narrows the rows to the branch.
  std::string_view bare = prefix;
  while (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
  filter.path_prefix = std::string(bare);
  VT_ASSIGN_OR_RETURN(std::vector<traffic::Endpoint> rows,
                      session->Exchanges()->Endpoints(ctx, filter));
  std::erase_if(rows, [&](const traffic::Endpoint& e) { return !InBranch(e.path, prefix); });
  return FromEndpoints(*session, servers, ctx, BranchServerName(host, prefix), {std::string(host)},
                       rows);
}

base::Result<MockServerDraft> MockServerFromSelection(const Sessions& sessions,
                                                      MockServerController& servers,
                                                      const base::Context& ctx,
                                                      const std::vector<EndpointRef>& refs) {
  VT_ASSIGN_OR_RETURN(auto session, sessions.Session());
  VT_ASSIGN_OR_RETURN(EndpointSelection selection, SelectEndpoints(*session, ctx, refs));
  return FromEndpoints(*session, servers, ctx, SelectionServerName(selection.hosts),
                       selection.hosts, selection.endpoints);
}

}  // namespace vantrell::app
