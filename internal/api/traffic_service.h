// The service of the traffic page, the exchange inspector and the body export: captured
// traffic of the open workspace, read and managed through its session.
#pragma once

#include <optional>
#include <vector>

#include "internal/api/dispatch.h"
#include "internal/api/file_saver.h"
#include "internal/api/mime.h"
#include "internal/api/traffic_dto.h"

namespace vantrell::app {
class Sessions;
}

namespace vantrell::api {

inline const base::Error ErrNothingToSave = base::Error::Sentinel("сохранять нечего: тело пустое");

class TrafficService final : public Service {
 public:
  TrafficService(const app::Sessions& sessions, FileSaver& saver,
                 const MimeTypes& types = MimeTypes::System());

  std::string_view ServiceName() const override { return "TrafficService"; }
  void Bind(Binder& b) override;

  // Proxy exchanges matching the query, highest number first; "total" counts all of them.
  base::Result<ExchangePage> List(const base::Context& ctx, ExchangeQuery query);
  base::Result<std::vector<EndpointDTO>> Endpoints(const base::Context& ctx, ExchangeQuery query);
  // One exchange of any origin, with body previews.
  base::Result<ExchangeDetailDTO> Get(const base::Context& ctx, std::string id);
  base::Result<std::vector<ExchangeMessageDTO>> Messages(const base::Context& ctx, std::string id,
                                                         int64_t after, int32_t limit);
  // Null when the user cancelled the save dialog.
  base::Result<std::optional<SavedFile>> SaveBody(const base::Context& ctx, std::string id,
                                                  std::string part);
  base::Status Clear(const base::Context& ctx);
  // Null without an open workspace.
  base::Result<std::optional<json::Value>> Storage(const base::Context& ctx);
  base::Result<int64_t> Count(const base::Context& ctx);

 private:
  const app::Sessions& sessions_;
  FileSaver& saver_;
  const MimeTypes& types_;
};

}  // namespace vantrell::api
