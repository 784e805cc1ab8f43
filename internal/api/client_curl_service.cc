// The curl methods of the client service: a request or a captured exchange as a command, and
// a command read into a request. Import needs no workspace.
#include "internal/api/client_service.h"
#include "internal/app/runtime.h"

namespace vantrell::api {

base::Result<CurlDTO> ClientService::CurlFromRequest(const base::Context& ctx, RequestDTO request,
                                                     std::string environment_id) {
  VT_ASSIGN_OR_RETURN(app::CurlCommand cmd,
                      runtime_.Client().CurlFor(ctx, request.request.Normalize(), environment_id));
  return CurlDTO{std::move(cmd.text), std::move(cmd.warnings)};
}

base::Result<CurlDTO> ClientService::CurlFromExchange(const base::Context& ctx,
                                                      std::string exchange_id) {
  VT_ASSIGN_OR_RETURN(app::CurlCommand cmd, runtime_.Client().CurlForExchange(ctx, exchange_id));
  return CurlDTO{std::move(cmd.text), std::move(cmd.warnings)};
}

base::Result<CurlImportDTO> ClientService::ImportCurl(std::string command) {
  VT_ASSIGN_OR_RETURN(app::CurlImport imported, runtime_.Client().FromCurl(command));
  return CurlImportDTO{RequestDTO{std::move(imported.request)}, std::move(imported.warnings)};
}

}  // namespace vantrell::api
