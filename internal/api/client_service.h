// The service of the API client page: saved requests and their folders, environments and the
// active one, sending with the history of sent requests, requests from captured traffic and
// curl commands. It emits no events; every method but NewRequest, ActiveEnvironment and
// ImportCurl needs an open workspace.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/api/body_uploads.h"
#include "internal/api/client_dto.h"
#include "internal/api/dispatch.h"
#include "internal/api/dto.h"

namespace vantrell::app {
class Runtime;
}

namespace vantrell::api {

inline const base::Error ErrEmptyBranch =
    base::Error::Sentinel("в этой ветке нет перехваченных запросов");
// A send named an uploaded body that is no longer held (taken, expired or pushed out).
inline const base::Error ErrUploadGone =
    base::Error::Sentinel("тело запроса не дошло до ядра приложения: отправьте запрос ещё раз");

class ClientService final : public Service {
 public:
  // `uploads` holds the bodies that sends name by key (see RequestDTO).
  ClientService(app::Runtime& runtime, std::shared_ptr<BodyUploads> uploads);

  std::string_view ServiceName() const override { return "ClientService"; }
  void Bind(Binder& b) override;

  RequestDTO NewRequest(std::string name);
  base::Result<std::vector<CollectionNodeDTO>> Tree(const base::Context& ctx);
  base::Result<RequestDTO> GetRequest(const base::Context& ctx, std::string id);
  base::Result<RequestDTO> SaveRequest(const base::Context& ctx, std::string folder,
                                       RequestDTO request);
  base::Result<RequestDTO> DuplicateRequest(const base::Context& ctx, std::string id);
  base::Status DeleteRequest(const base::Context& ctx, std::string id);
  base::Status MoveRequest(const base::Context& ctx, std::string id, std::string folder);
  base::Result<std::string> LocateRequest(const base::Context& ctx, std::string id);
  base::Result<std::string> CreateFolder(const base::Context& ctx, std::string parent,
                                         std::string name);
  base::Result<std::string> RenameFolder(const base::Context& ctx, std::string path,
                                         std::string name);
  base::Status DeleteFolder(const base::Context& ctx, std::string path);

  base::Result<std::vector<EnvironmentDTO>> Environments(const base::Context& ctx);
  // The environment files that cannot be read, with their reasons.
  base::Result<std::vector<UnreadableFileDTO>> UnreadableEnvironments(const base::Context& ctx);
  base::Result<EnvironmentDTO> SaveEnvironment(const base::Context& ctx, EnvironmentDTO env);
  // Clears the active environment when it was this one.
  base::Status DeleteEnvironment(const base::Context& ctx, std::string id);
  // Empty without a workspace or when the state cannot be read.
  std::string ActiveEnvironment();
  base::Status SetActiveEnvironment(std::string id);

  // The call's context ends the network exchange only; the exchange is stored either way.
  base::Result<SendResultDTO> Send(const base::Context& ctx, RequestDTO request,
                                   std::string environment_id);
  // Client exchanges newest first, below `before` when positive.
  base::Result<std::vector<ExchangeSummaryDTO>> History(const base::Context& ctx, int64_t before,
                                                        int32_t limit);
  base::Result<RequestDTO> FromExchange(const base::Context& ctx, std::string exchange_id);
  base::Result<BranchImportDTO> SaveBranch(const base::Context& ctx, std::string host,
                                           std::string prefix);

  base::Result<CurlDTO> CurlFromRequest(const base::Context& ctx, RequestDTO request,
                                        std::string environment_id);
  base::Result<CurlDTO> CurlFromExchange(const base::Context& ctx, std::string exchange_id);
  base::Result<CurlImportDTO> ImportCurl(std::string command);

 private:
  app::Runtime& runtime_;
  std::shared_ptr<BodyUploads> uploads_;
};

}  // namespace vantrell::api
