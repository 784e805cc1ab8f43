#include "internal/api/client_service.h"

#include "internal/app/runtime.h"
#include "internal/app/session.h"
#include "internal/base/crypto.h"

namespace vantrell::api {
namespace {

namespace apiclient = domain::apiclient;
namespace traffic = domain::traffic;

constexpr std::string_view kNewRequestName = "Новый запрос";
constexpr std::string_view kCopySuffix = " (копия)";

}  // namespace

ClientService::ClientService(app::Runtime& runtime, std::shared_ptr<BodyUploads> uploads)
    : runtime_(runtime), uploads_(std::move(uploads)) {}

void ClientService::Bind(Binder& b) {
  VT_BIND(b, ClientService, ActiveEnvironment);
  VT_BIND(b, ClientService, CreateFolder);
  VT_BIND(b, ClientService, CurlFromExchange);
  VT_BIND(b, ClientService, CurlFromRequest);
  VT_BIND(b, ClientService, DeleteEnvironment);
  VT_BIND(b, ClientService, DeleteFolder);
  VT_BIND(b, ClientService, DeleteRequest);
  VT_BIND(b, ClientService, DuplicateRequest);
  VT_BIND(b, ClientService, Environments);
  VT_BIND(b, ClientService, FromExchange);
  VT_BIND(b, ClientService, GetRequest);
  VT_BIND(b, ClientService, History);
  VT_BIND(b, ClientService, ImportCurl);
  VT_BIND(b, ClientService, LocateRequest);
  VT_BIND(b, ClientService, MoveRequest);
  VT_BIND(b, ClientService, NewRequest);
  VT_BIND(b, ClientService, RenameFolder);
  VT_BIND(b, ClientService, SaveBranch);
  VT_BIND(b, ClientService, SaveEnvironment);
  VT_BIND(b, ClientService, SaveRequest);
  VT_BIND(b, ClientService, Send);
  VT_BIND(b, ClientService, SetActiveEnvironment);
  VT_BIND(b, ClientService, Tree);
  VT_BIND(b, ClientService, UnreadableEnvironments);
}

RequestDTO ClientService::NewRequest(std::string name) {
  apiclient::Request r;
  r.id = base::NewUuid();
  r.name = name.empty() ? std::string(kNewRequestName) : std::move(name);
  r.method = "GET";
  r.body.mode = apiclient::kBodyNone;
  r.auth.type = apiclient::kAuthNone;
  r.settings = {apiclient::kDefaultTimeoutMs, true, false};
  return {std::move(r)};
}

base::Result<std::vector<CollectionNodeDTO>> ClientService::Tree(const base::Context& ctx) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  VT_ASSIGN_OR_RETURN(std::vector<apiclient::Node> tree, session->Stores().collections->Tree(ctx));
  return ToCollectionNodeDTOs(std::move(tree));
}

base::Result<RequestDTO> ClientService::GetRequest(const base::Context& ctx, std::string id) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  VT_ASSIGN_OR_RETURN(apiclient::Request r, session->Stores().collections->Get(ctx, id));
  return RequestDTO{std::move(r)};
}

base::Result<RequestDTO> ClientService::SaveRequest(const base::Context& ctx, std::string folder,
                                                    RequestDTO request) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  apiclient::Request r = request.request.Normalize();
  if (r.id.empty()) r.id = base::NewUuid();
  VT_ASSIGN_OR_RETURN(apiclient::Request saved,
                      session->Stores().collections->Save(ctx, folder, r));
  return RequestDTO{std::move(saved)};
}

base::Result<RequestDTO> ClientService::DuplicateRequest(const base::Context& ctx, std::string id) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  auto& collections = *session->Stores().collections;
  VT_ASSIGN_OR_RETURN(apiclient::Request r, collections.Get(ctx, id));
  VT_ASSIGN_OR_RETURN(std::string folder, collections.Locate(ctx, id));
  r.id = base::NewUuid();
  r.name += kCopySuffix;
  VT_ASSIGN_OR_RETURN(apiclient::Request copy, collections.Save(ctx, folder, r));
  return RequestDTO{std::move(copy)};
}

base::Status ClientService::DeleteRequest(const base::Context& ctx, std::string id) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  return session->Stores().collections->Delete(ctx, id);
}

base::Status ClientService::MoveRequest(const base::Context& ctx, std::string id,
                                        std::string folder) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  return session->Stores().collections->Move(ctx, id, folder);
}

base::Result<std::string> ClientService::LocateRequest(const base::Context& ctx, std::string id) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  return session->Stores().collections->Locate(ctx, id);
}

base::Result<std::string> ClientService::CreateFolder(const base::Context& ctx, std::string parent,
                                                      std::string name) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  return session->Stores().collections->CreateFolder(ctx, parent, name);
}

base::Result<std::string> ClientService::RenameFolder(const base::Context& ctx, std::string path,
                                                      std::string name) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  return session->Stores().collections->RenameFolder(ctx, path, name);
}

base::Status ClientService::DeleteFolder(const base::Context& ctx, std::string path) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  return session->Stores().collections->DeleteFolder(ctx, path);
}

base::Result<std::vector<UnreadableFileDTO>> ClientService::UnreadableEnvironments(
    const base::Context& ctx) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  VT_RETURN_IF_ERROR(session->Stores().environments->List(ctx));
  return UnreadableDTOs(session->Stores().environments->Unreadable());
}

base::Result<std::vector<EnvironmentDTO>> ClientService::Environments(const base::Context& ctx) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  VT_ASSIGN_OR_RETURN(std::vector<apiclient::Environment> envs,
                      session->Stores().environments->List(ctx));
  std::vector<EnvironmentDTO> out;
  out.reserve(envs.size());
  for (apiclient::Environment& e : envs) out.push_back({std::move(e)});
  return out;
}

base::Result<EnvironmentDTO> ClientService::SaveEnvironment(const base::Context& ctx,
                                                            EnvironmentDTO env) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  apiclient::Environment e = env.environment.Normalize();
  if (e.id.empty()) e.id = base::NewUuid();
  VT_ASSIGN_OR_RETURN(apiclient::Environment saved, session->Stores().environments->Save(ctx, e));
  return EnvironmentDTO{std::move(saved)};
}

base::Status ClientService::DeleteEnvironment(const base::Context& ctx, std::string id) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  VT_RETURN_IF_ERROR(session->Stores().environments->Delete(ctx, id));
  if (session->ActiveEnvironment() == id) return session->SetActiveEnvironment("");
  return base::Ok();
}

std::string ClientService::ActiveEnvironment() {
  auto session = runtime_.Session();
  if (!session) return "";
  return (*session)->ActiveEnvironment();
}

base::Status ClientService::SetActiveEnvironment(std::string id) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  return session->SetActiveEnvironment(id);
}

base::Result<SendResultDTO> ClientService::Send(const base::Context& ctx, RequestDTO request,
                                                std::string environment_id) {
  // Taken first: a send that fails before it is sent lets go of the body all the same (the
  // page uploads it again for the next one).
  if (!request.body_upload.empty()) {
    std::optional<std::string> bytes = uploads_->Take(request.body_upload);
    if (!bytes) return base::Fail(ErrUploadGone);
    request.request.body.text = std::move(*bytes);
  }
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  VT_ASSIGN_OR_RETURN(
      app::SendOutcome sent,
      runtime_.Client().Send(ctx, std::move(request.request).Normalize(), environment_id));
  return SendResultDTO{ToDetailDTOWithBodies(session.get(), sent.detail), std::move(sent.missing)};
}

base::Result<std::vector<ExchangeSummaryDTO>> ClientService::History(const base::Context& ctx,
                                                                     int64_t before,
                                                                     int32_t limit) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  traffic::Filter filter;
  filter.origin = std::string(traffic::kOriginClient);
  filter.before_sequence = before;
  filter.limit = limit;
  VT_ASSIGN_OR_RETURN(std::vector<traffic::Summary> rows, session->Exchanges()->List(ctx, filter));
  return ToSummaryDTOs(rows);
}

base::Result<RequestDTO> ClientService::FromExchange(const base::Context& ctx,
                                                     std::string exchange_id) {
  VT_ASSIGN_OR_RETURN(app::RequestImport imported,
                      runtime_.Client().FromExchange(ctx, exchange_id));
  return RequestDTO{std::move(imported.request), {}, std::move(imported.withheld)};
}

base::Result<BranchImportDTO> ClientService::SaveBranch(const base::Context& ctx, std::string host,
                                                        std::string prefix) {
  VT_ASSIGN_OR_RETURN(app::BranchImport imported, runtime_.Client().SaveBranch(ctx, host, prefix));
  if (imported.created == 0) return base::Fail(ErrEmptyBranch);
  return BranchImportDTO{std::move(imported.folder_path), imported.created,
                         std::move(imported.withheld)};
}

}  // namespace vantrell::api
