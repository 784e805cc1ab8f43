// The service of the mock servers page: definitions with their endpoints and folders,
// running and stopping servers, network access, the machine's addresses and the hit
// journal. Changes are announced as "mock-server:state-changed" (every state of the open
// workspace) and each batch of hits as "mock-server:hits".
#pragma once

#include <string>
#include <vector>

#include "internal/api/broadcaster.h"
#include "internal/api/dispatch.h"
#include "internal/api/dto.h"
#include "internal/api/file_grants.h"
#include "internal/api/mock_draft_dto.h"
#include "internal/api/mock_dto.h"
#include "internal/api/shell.h"
#include "internal/app/controllers.h"
#include "internal/app/mock_servers_from_traffic.h"

namespace vantrell::app {
class Runtime;
}  // namespace vantrell::app

namespace vantrell::api {

struct MockServerDTO {
  std::string id;
  std::string name;
  int64_t port = 0;
  std::vector<MockDTO> endpoints;  // with "folder"
  std::vector<std::string> folders;
};
json::Value ToJson(const MockServerDTO& d);
MockServerDTO ToMockServerDTO(const domain::mocks::Server& s);

// A server drafted from captured traffic, with what the user should know about it.
struct MockServerDraftDTO {
  MockServerDTO server;
  std::vector<std::string> warnings;
};
json::Value ToJson(const MockServerDraftDTO& d);

class MockServerService final : public Service {
 public:
  MockServerService(app::Runtime& runtime, Broadcaster& broadcast, Shell& shell,
                    FileGrants& grants = ProcessGrants());

  std::string_view ServiceName() const override { return "MockServerService"; }
  void Bind(Binder& b) override;

  // Rereads the definitions; [] without a workspace.
  base::Result<std::vector<MockServerDTO>> List(const base::Context& ctx);
  // The server folders and endpoint files left out of the list, with their reasons.
  base::Result<std::vector<UnreadableFileDTO>> Unreadable(const base::Context& ctx);
  std::vector<app::MockServerState> States();
  base::Result<MockServerDTO> Create(const base::Context& ctx, std::string name);
  base::Result<MockServerDTO> Update(const base::Context& ctx, std::string server_id,
                                     std::string name, int64_t port);
  base::Result<MockServerDTO> Duplicate(const base::Context& ctx, std::string server_id);
  base::Status Delete(const base::Context& ctx, std::string server_id);
  base::Result<MockServerDraftDTO> FromBranch(const base::Context& ctx, std::string host,
                                              std::string path_prefix);
  base::Result<MockServerDraftDTO> FromSelection(const base::Context& ctx,
                                                 std::vector<EndpointRefDTO> endpoints);
  MockDTO NewEndpoint();
  base::Result<MockServerDTO> SaveEndpoint(const base::Context& ctx, std::string server_id,
                                           MockDTO endpoint);
  base::Result<MockServerDTO> SetEndpointEnabled(const base::Context& ctx, std::string server_id,
                                                 std::string endpoint_id, bool enabled);
  base::Result<MockServerDTO> MoveEndpoint(const base::Context& ctx, std::string server_id,
                                           std::string endpoint_id, std::string folder);
  base::Result<MockServerDTO> DeleteEndpoint(const base::Context& ctx, std::string server_id,
                                             std::string endpoint_id);
  base::Result<MockServerDTO> CreateFolder(const base::Context& ctx, std::string server_id,
                                           std::string parent, std::string name);
  base::Result<MockServerDTO> RenameFolder(const base::Context& ctx, std::string server_id,
                                           std::string folder, std::string name);
  base::Result<MockServerDTO> MoveFolder(const base::Context& ctx, std::string server_id,
                                         std::string folder, std::string parent);
  base::Result<MockServerDTO> DeleteFolder(const base::Context& ctx, std::string server_id,
                                           std::string folder);
  base::Result<MockServerDTO> SetFolderEnabled(const base::Context& ctx, std::string server_id,
                                               std::string folder, bool enabled);
  base::Result<std::string> BodyPreview(std::string server_id, std::string endpoint_id);
  base::Status OpenBody(std::string server_id, std::string endpoint_id);
  base::Result<app::MockServerState> Start(const base::Context& ctx, std::string server_id);
  base::Result<app::MockServerState> Stop(const base::Context& ctx, std::string server_id);
  base::Result<app::MockServerState> SetNetworkAccess(const base::Context& ctx,
                                                      std::string server_id, bool enabled);
  std::vector<app::NetworkAddress> Addresses();
  std::vector<app::MockHit> Hits();
  void ClearHits(std::string server_id);

 private:
  void EmitStates();
  // Emits on success, then converts.
  base::Result<MockServerDTO> Changed(base::Result<domain::mocks::Server> server);
  base::Result<MockServerDraftDTO> Drafted(base::Result<app::MockServerDraft> draft);
  base::Result<app::MockServerState> Ran(app::MockServerCall call);
  // The body file of a cached endpoint ("" when it has none).
  base::Result<std::string> BodyPath(const std::string& server_id,
                                     const std::string& endpoint_id) const;

  app::Runtime& runtime_;
  app::MockServerController& servers_;
  Broadcaster& broadcast_;
  Shell& shell_;
  FileGrants& grants_;
};

}  // namespace vantrell::api
