// The editing side of the mock-server controller: every change goes through the open
// session's store and ends by rereading the session's cache, so running servers answer from
// the new definitions at their next request.
#include <set>

#include "internal/app/mock_servers.h"
#include "internal/app/runtime.h"
#include "internal/base/crypto.h"
#include "internal/base/text.h"
#include "internal/domain/mocks/endpoint_batch.h"

namespace vantrell::app {
namespace {

namespace mocks = domain::mocks;
using mocks::Server;
using mocks::ServerID;

mocks::ID NewEndpointID() { return mocks::ID(base::NewUuid()); }

}  // namespace

base::Result<Server> MockServers::Reread(const base::Context& ctx, Session& session,
                                         base::Result<Server> changed) {
  if (!changed) return changed;
  VT_RETURN_IF_ERROR(session.ReloadMockServers(ctx));
  return changed;
}

base::Result<std::vector<Server>> MockServers::List(const base::Context& ctx) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, runtime_.Session());
  VT_RETURN_IF_ERROR(session->ReloadMockServers(ctx));
  return session->MockServerDefinitions();
}

base::Result<std::vector<Server>> MockServers::Definitions() const {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, runtime_.Session());
  return session->MockServerDefinitions();
}

base::Result<int64_t> MockServers::FreePort(const Session& session) const {
  std::set<int64_t> taken = {runtime_.Config().Current().proxy.port};
  for (const Server& s : session.MockServerDefinitions()) taken.insert(s.port);
  for (int64_t p = kFirstMockServerPort; p <= mocks::kMaxPort; ++p) {
    if (!taken.contains(p)) return p;
  }
  return base::Fail(mocks::ErrNoFreePort);
}

base::Result<Server> MockServers::Create(const base::Context& ctx, std::string_view name) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, runtime_.Session());
  std::string_view chosen = base::TrimSpace(name).empty() ? kNewMockServerName : name;
  VT_ASSIGN_OR_RETURN(int64_t port, FreePort(*session));
  return Reread(
      ctx, *session,
      session->Stores().mock_servers->SaveServer(ctx, ServerID(base::NewUuid()), chosen, port));
}

base::Result<Server> MockServers::Update(const base::Context& ctx, const std::string& id,
                                         std::string_view name, int64_t port) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, runtime_.Session());
  std::optional<Server> current = session->MockServer(ServerID(id));
  if (!current) return base::Fail(mocks::ErrServerNotFound);
  if (port == runtime_.Config().Current().proxy.port) {
    return base::Fail(
        mocks::PortConflictError{port, std::string(mocks::kProxyPortOwner)}.ToError());
  }
  for (const Server& other : session->MockServerDefinitions()) {
    if (other.id.String() != id && other.port == port) {
      return base::Fail(
          mocks::PortConflictError{port, mocks::ServerPortOwner(other.name)}.ToError());
    }
  }
  VT_ASSIGN_OR_RETURN(Server saved, Reread(ctx, *session,
                                           session->Stores().mock_servers->SaveServer(
                                               ctx, ServerID(id), name, port)));
  if (saved.port != current->port) {
    // A failure to start names the old port: it no longer describes this server.
    Remember(id, base::Ok());
    VT_RETURN_IF_ERROR(Restart(ctx, session, id));
  }
  return saved;
}

base::Result<Server> MockServers::Duplicate(const base::Context& ctx, const std::string& id) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, runtime_.Session());
  VT_ASSIGN_OR_RETURN(int64_t port, FreePort(*session));
  return Reread(ctx, *session,
                session->Stores().mock_servers->Duplicate(
                    ctx, ServerID(id), ServerID(base::NewUuid()), port, NewEndpointID));
}

base::Status MockServers::Delete(const base::Context& ctx, const std::string& id) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, runtime_.Session());
  VT_RETURN_IF_ERROR(StopServer(ctx, id));
  VT_RETURN_IF_ERROR(session->Stores().mock_servers->Delete(ctx, ServerID(id)));
  base::Status forgot = session->Local().UpdateMockServer(
      id, [](platform::storage::machine::LocalMockServer&) { return false; });
  if (!forgot) {
    runtime_.Logger()->Warn("забыть состояние удалённого мок-сервера", {{"error", forgot.error()}});
  }
  journal_.Reset(id);
  return session->ReloadMockServers(ctx);
}

base::Result<Server> MockServers::SaveEndpoint(const base::Context& ctx, const std::string& id,
                                               mocks::Endpoint endpoint,
                                               const mocks::BodyChange& change) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, runtime_.Session());
  if (endpoint.id.Empty()) endpoint.id = NewEndpointID();
  return Reread(ctx, *session,
                session->Stores().mock_servers->SaveEndpoint(ctx, ServerID(id), endpoint, change));
}

base::Result<Server> MockServers::SetEndpointEnabled(const base::Context& ctx,
                                                     const std::string& id,
                                                     const std::string& endpoint, bool enabled) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, runtime_.Session());
  auto& store = *session->Stores().mock_servers;
  VT_ASSIGN_OR_RETURN(Server server, store.Get(ctx, ServerID(id)));
  std::optional<mocks::Endpoint> e = server.FindEndpoint(mocks::ID(endpoint));
  if (!e) return base::Fail(mocks::ErrEndpointNotFound);
  e->enabled = enabled;
  return Reread(ctx, *session, store.SaveEndpoint(ctx, ServerID(id), *e, {}));
}

base::Result<Server> MockServers::MoveEndpoint(const base::Context& ctx, const std::string& id,
                                               const std::string& endpoint,
                                               std::string_view folder) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, runtime_.Session());
  auto& store = *session->Stores().mock_servers;
  VT_ASSIGN_OR_RETURN(Server server, store.Get(ctx, ServerID(id)));
  std::optional<mocks::Endpoint> e = server.FindEndpoint(mocks::ID(endpoint));
  if (!e) return base::Fail(mocks::ErrEndpointNotFound);
  e->folder = std::string(folder);
  return Reread(ctx, *session, store.SaveEndpoint(ctx, ServerID(id), *e, {}));
}

base::Result<Server> MockServers::DeleteEndpoint(const base::Context& ctx, const std::string& id,
                                                 const std::string& endpoint) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, runtime_.Session());
  return Reread(
      ctx, *session,
      session->Stores().mock_servers->DeleteEndpoint(ctx, ServerID(id), mocks::ID(endpoint)));
}

base::Result<Server> MockServers::SetFolderEnabled(const base::Context& ctx, const std::string& id,
                                                   std::string_view folder, bool enabled) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, runtime_.Session());
  auto& store = *session->Stores().mock_servers;
  VT_ASSIGN_OR_RETURN(Server server, store.Get(ctx, ServerID(id)));
  std::vector<mocks::Endpoint> switched;
  for (mocks::Endpoint e : server.EndpointsIn(folder)) {
    if (e.enabled == enabled) continue;
    e.enabled = enabled;
    switched.push_back(std::move(e));
  }
  if (switched.empty()) return Reread(ctx, *session, std::move(server));
  // One pass over the server's files, however many endpoints the folder holds.
  return Reread(ctx, *session, mocks::SaveEndpoints(store, ctx, ServerID(id), switched));
}

base::Result<Server> MockServers::CreateFolder(const base::Context& ctx, const std::string& id,
                                               std::string_view parent, std::string_view name) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, runtime_.Session());
  return Reread(ctx, *session,
                session->Stores().mock_servers->CreateFolder(ctx, ServerID(id), parent, name));
}

base::Result<Server> MockServers::RenameFolder(const base::Context& ctx, const std::string& id,
                                               std::string_view folder, std::string_view name) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, runtime_.Session());
  return Reread(ctx, *session,
                session->Stores().mock_servers->RenameFolder(ctx, ServerID(id), folder, name));
}

base::Result<Server> MockServers::MoveFolder(const base::Context& ctx, const std::string& id,
                                             std::string_view folder, std::string_view parent) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, runtime_.Session());
  return Reread(ctx, *session,
                session->Stores().mock_servers->MoveFolder(ctx, ServerID(id), folder, parent));
}

base::Result<Server> MockServers::DeleteFolder(const base::Context& ctx, const std::string& id,
                                               std::string_view folder) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, runtime_.Session());
  return Reread(ctx, *session,
                session->Stores().mock_servers->DeleteFolder(ctx, ServerID(id), folder));
}

}  // namespace vantrell::app
