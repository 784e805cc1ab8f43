#include "internal/api/mock_server_service.h"

#include "internal/api/controllers.h"
#include "internal/api/mocks_service.h"
#include "internal/app/mock_bodies.h"
#include "internal/app/mock_servers_from_traffic.h"
#include "internal/app/runtime.h"
#include "internal/base/crypto.h"

namespace vantrell::api {

namespace mocks = domain::mocks;

json::Value ToJson(const MockServerDTO& d) {
  json::Object o;
  o.emplace("id", d.id);
  o.emplace("name", d.name);
  o.emplace("port", d.port);
  o.emplace("endpoints", ToJson(d.endpoints));
  o.emplace("folders", ToJson(d.folders));
  return o;
}

json::Value ToJson(const MockServerDraftDTO& d) {
  json::Object o;
  o.emplace("server", ToJson(d.server));
  o.emplace("warnings", ToJson(d.warnings));
  return o;
}

MockServerDTO ToMockServerDTO(const mocks::Server& s) {
  MockServerDTO d;
  d.id = s.id.String();
  d.name = s.name;
  d.port = s.port;
  d.endpoints.reserve(s.endpoints.size());
  for (const mocks::Endpoint& e : s.endpoints) {
    MockDTO m = ToMockDTO(e);
    m.folder = e.folder;
    d.endpoints.push_back(std::move(m));
  }
  d.folders = s.folders;
  return d;
}

MockServerService::MockServerService(app::Runtime& runtime, Broadcaster& broadcast, Shell& shell,
                                     FileGrants& grants)
    : runtime_(runtime),
      servers_(runtime.MockServers()),
      broadcast_(broadcast),
      shell_(shell),
      grants_(grants) {
  servers_.Subscribe([&broadcast](const std::vector<app::MockHit>& batch) {
    broadcast.Emit("mock-server:hits", ToJson(batch));
  });
}

void MockServerService::Bind(Binder& b) {
  VT_BIND(b, MockServerService, Addresses);
  VT_BIND(b, MockServerService, BodyPreview);
  VT_BIND(b, MockServerService, ClearHits);
  VT_BIND(b, MockServerService, Create);
  VT_BIND(b, MockServerService, CreateFolder);
  VT_BIND(b, MockServerService, Delete);
  VT_BIND(b, MockServerService, DeleteEndpoint);
  VT_BIND(b, MockServerService, DeleteFolder);
  VT_BIND(b, MockServerService, Duplicate);
  VT_BIND(b, MockServerService, FromBranch);
  VT_BIND(b, MockServerService, FromSelection);
  VT_BIND(b, MockServerService, Hits);
  VT_BIND(b, MockServerService, List);
  VT_BIND(b, MockServerService, MoveEndpoint);
  VT_BIND(b, MockServerService, MoveFolder);
  VT_BIND(b, MockServerService, NewEndpoint);
  VT_BIND(b, MockServerService, OpenBody);
  VT_BIND(b, MockServerService, RenameFolder);
  VT_BIND(b, MockServerService, SaveEndpoint);
  VT_BIND(b, MockServerService, SetEndpointEnabled);
  VT_BIND(b, MockServerService, SetFolderEnabled);
  VT_BIND(b, MockServerService, SetNetworkAccess);
  VT_BIND(b, MockServerService, Start);
  VT_BIND(b, MockServerService, States);
  VT_BIND(b, MockServerService, Stop);
  VT_BIND(b, MockServerService, Unreadable);
  VT_BIND(b, MockServerService, Update);
}

void MockServerService::EmitStates() {
  broadcast_.Emit("mock-server:state-changed", ToJson(servers_.States()));
}

base::Result<MockServerDTO> MockServerService::Changed(base::Result<mocks::Server> server) {
  if (!server) return base::Fail(std::move(server).error());
  EmitStates();
  return ToMockServerDTO(*server);
}

base::Result<app::MockServerState> MockServerService::Ran(app::MockServerCall call) {
  EmitStates();
  if (!call.status) return base::Fail(std::move(call.status).error());
  return std::move(call.state);
}

base::Result<std::vector<UnreadableFileDTO>> MockServerService::Unreadable(
    const base::Context& ctx) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  VT_RETURN_IF_ERROR(session->Stores().mock_servers->List(ctx));
  return UnreadableDTOs(session->Stores().mock_servers->Unreadable());
}

base::Result<std::vector<MockServerDTO>> MockServerService::List(const base::Context& ctx) {
  if (!runtime_.Session()) return std::vector<MockServerDTO>{};
  VT_ASSIGN_OR_RETURN(std::vector<mocks::Server> servers, servers_.List(ctx));
  std::vector<MockServerDTO> out;
  out.reserve(servers.size());
  for (const mocks::Server& s : servers) out.push_back(ToMockServerDTO(s));
  return out;
}

std::vector<app::MockServerState> MockServerService::States() { return servers_.States(); }

base::Result<MockServerDTO> MockServerService::Create(const base::Context& ctx, std::string name) {
  return Changed(servers_.Create(ctx, name));
}

base::Result<MockServerDTO> MockServerService::Update(const base::Context& ctx,
                                                      std::string server_id, std::string name,
                                                      int64_t port) {
  return Changed(servers_.Update(ctx, server_id, name, port));
}

base::Result<MockServerDTO> MockServerService::Duplicate(const base::Context& ctx,
                                                         std::string server_id) {
  return Changed(servers_.Duplicate(ctx, server_id));
}

base::Status MockServerService::Delete(const base::Context& ctx, std::string server_id) {
  VT_RETURN_IF_ERROR(servers_.Delete(ctx, server_id));
  EmitStates();
  return base::Ok();
}

base::Result<MockServerDraftDTO> MockServerService::Drafted(
    base::Result<app::MockServerDraft> draft) {
  if (!draft) return base::Fail(std::move(draft).error());
  EmitStates();
  return MockServerDraftDTO{ToMockServerDTO(draft->server), std::move(draft->warnings)};
}

base::Result<MockServerDraftDTO> MockServerService::FromBranch(const base::Context& ctx,
                                                               std::string host,
                                                               std::string path_prefix) {
  return Drafted(app::MockServerFromBranch(runtime_, servers_, ctx, host, path_prefix));
}

base::Result<MockServerDraftDTO> MockServerService::FromSelection(
    const base::Context& ctx, std::vector<EndpointRefDTO> endpoints) {
  return Drafted(app::MockServerFromSelection(runtime_, servers_, ctx, ToEndpointRefs(endpoints)));
}

MockDTO MockServerService::NewEndpoint() { return NewMockDTO("Новая ручка"); }

base::Result<MockServerDTO> MockServerService::SaveEndpoint(const base::Context& ctx,
                                                            std::string server_id,
                                                            MockDTO endpoint) {
  VT_ASSIGN_OR_RETURN(mocks::BodyChange change, BodyChangeFrom(endpoint.body, grants_));
  mocks::Endpoint e;
  static_cast<mocks::Rule&>(e) = RuleFromDTO(endpoint);
  e.folder = endpoint.folder;
  return Changed(servers_.SaveEndpoint(ctx, server_id, std::move(e), change));
}

base::Result<MockServerDTO> MockServerService::SetEndpointEnabled(const base::Context& ctx,
                                                                  std::string server_id,
                                                                  std::string endpoint_id,
                                                                  bool enabled) {
  return Changed(servers_.SetEndpointEnabled(ctx, server_id, endpoint_id, enabled));
}

base::Result<MockServerDTO> MockServerService::MoveEndpoint(const base::Context& ctx,
                                                            std::string server_id,
                                                            std::string endpoint_id,
                                                            std::string folder) {
  return Changed(servers_.MoveEndpoint(ctx, server_id, endpoint_id, folder));
}

base::Result<MockServerDTO> MockServerService::DeleteEndpoint(const base::Context& ctx,
                                                              std::string server_id,
                                                              std::string endpoint_id) {
  return Changed(servers_.DeleteEndpoint(ctx, server_id, endpoint_id));
}

base::Result<MockServerDTO> MockServerService::CreateFolder(const base::Context& ctx,
                                                            std::string server_id,
                                                            std::string parent, std::string name) {
  return Changed(servers_.CreateFolder(ctx, server_id, parent, name));
}

base::Result<MockServerDTO> MockServerService::RenameFolder(const base::Context& ctx,
                                                            std::string server_id,
                                                            std::string folder, std::string name) {
  return Changed(servers_.RenameFolder(ctx, server_id, folder, name));
}

base::Result<MockServerDTO> MockServerService::MoveFolder(const base::Context& ctx,
                                                          std::string server_id, std::string folder,
                                                          std::string parent) {
  return Changed(servers_.MoveFolder(ctx, server_id, folder, parent));
}

base::Result<MockServerDTO> MockServerService::DeleteFolder(const base::Context& ctx,
                                                            std::string server_id,
                                                            std::string folder) {
  return Changed(servers_.DeleteFolder(ctx, server_id, folder));
}

base::Result<MockServerDTO> MockServerService::SetFolderEnabled(const base::Context& ctx,
                                                                std::string server_id,
                                                                std::string folder, bool enabled) {
  return Changed(servers_.SetFolderEnabled(ctx, server_id, folder, enabled));
}

base::Result<std::string> MockServerService::BodyPath(const std::string& server_id,
                                                      const std::string& endpoint_id) const {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  std::optional<mocks::Server> server = session->MockServer(mocks::ServerID(server_id));
  if (!server) return base::Fail(mocks::ErrServerNotFound);
  std::optional<mocks::Endpoint> e = server->FindEndpoint(mocks::ID(endpoint_id));
  if (!e) return base::Fail(mocks::ErrEndpointNotFound);
  return e->response.body_file;
}

base::Result<std::string> MockServerService::BodyPreview(std::string server_id,
                                                         std::string endpoint_id) {
  VT_ASSIGN_OR_RETURN(std::string path, BodyPath(server_id, endpoint_id));
  if (path.empty()) return std::string();
  return app::BodyPreview(path);
}

base::Status MockServerService::OpenBody(std::string server_id, std::string endpoint_id) {
  VT_ASSIGN_OR_RETURN(std::string path, BodyPath(server_id, endpoint_id));
  if (path.empty()) return base::Fail(mocks::ErrEndpointNotFound);
  return shell_.Reveal(path);
}

base::Result<app::MockServerState> MockServerService::Start(const base::Context& ctx,
                                                            std::string server_id) {
  return Ran(servers_.Start(ctx, server_id));
}

base::Result<app::MockServerState> MockServerService::Stop(const base::Context& ctx,
                                                           std::string server_id) {
  return Ran(servers_.Stop(ctx, server_id));
}

base::Result<app::MockServerState> MockServerService::SetNetworkAccess(const base::Context& ctx,
                                                                       std::string server_id,
                                                                       bool enabled) {
  return Ran(servers_.SetNetworkAccess(ctx, server_id, enabled));
}

std::vector<app::NetworkAddress> MockServerService::Addresses() {
  return runtime_.Proxy().NetworkAddresses();
}

std::vector<app::MockHit> MockServerService::Hits() { return servers_.Hits(); }

void MockServerService::ClearHits(std::string server_id) { servers_.ClearHits(server_id); }

}  // namespace vantrell::api
