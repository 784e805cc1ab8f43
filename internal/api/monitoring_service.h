// The service of the monitoring page: the monitors tree, drafts and imports from the API
// client, saving, folders, pausing, manual checks, the overview, statistics and beat pages.
// Each method translates between the page's records and the monitoring scenarios; the
// service holds only the runtime. Every check's start and end reaches the page as
// "monitoring:update". Without a workspace Tree and Overview answer empty results, Draft
// still answers, and the rest fail with "рабочее пространство не открыто".
#pragma once

#include <string>
#include <vector>

#include "internal/api/broadcaster.h"
#include "internal/api/dispatch.h"
#include "internal/api/monitoring_dto.h"

namespace vantrell::app {
class Runtime;
}

namespace vantrell::api {

class MonitoringService final : public Service {
 public:
  // Subscribes the listener that emits "monitoring:update"; it runs on the check's thread
  // and only converts and emits.
  MonitoringService(app::Runtime& runtime, Broadcaster& broadcast);

  std::string_view ServiceName() const override { return "MonitoringService"; }
  void Bind(Binder& b) override;

  base::Result<std::vector<MonitorNodeDTO>> Tree(const base::Context& ctx);
  // `limit` recent beats per monitor, clamped into 1..100; built as one JSON value.
  base::Result<json::Value> Overview(const base::Context& ctx, int64_t limit);
  base::Result<MonitorDTO> Get(const base::Context& ctx, std::string id);
  MonitorDTO Draft();
  base::Result<MonitorDTO> Save(const base::Context& ctx, std::string folder, MonitorDTO monitor);
  base::Status Delete(const base::Context& ctx, std::string id);
  base::Status Move(const base::Context& ctx, std::string id, std::string folder);
  base::Result<std::string> CreateFolder(const base::Context& ctx, std::string parent,
                                         std::string name);
  base::Result<std::string> RenameFolder(const base::Context& ctx, std::string path,
                                         std::string name);
  base::Result<std::string> MoveFolder(const base::Context& ctx, std::string path,
                                       std::string parent);
  base::Status DeleteFolder(const base::Context& ctx, std::string path);
  base::Status SetPaused(const base::Context& ctx, std::vector<std::string> ids, bool paused);
  base::Status SetFolderPaused(const base::Context& ctx, std::string path, bool paused);
  // Manual checks (every monitor for an empty list), waiting on the call's thread; a
  // cancelled call returns the beats finished so far.
  base::Result<std::vector<BeatDTO>> CheckNow(const base::Context& ctx,
                                              std::vector<std::string> ids);
  // The monitors of the folder and below; [] without checking anything when there are none.
  base::Result<std::vector<BeatDTO>> CheckFolder(const base::Context& ctx, std::string path);
  base::Result<MonitorStatsDTO> Stats(const base::Context& ctx, std::string id, std::string range);
  // `limit` clamped into 1..500.
  base::Result<std::vector<BeatDTO>> Beats(const base::Context& ctx, std::string id, int64_t before,
                                           int64_t limit);
  base::Result<MonitorDTO> FromCollection(const base::Context& ctx, std::string request_id,
                                          std::string folder);
  base::Result<MonitorDTO> FromRequest(const base::Context& ctx, RequestDTO request,
                                       std::string folder);
  base::Result<MonitorDTO> FromExchange(const base::Context& ctx, std::string exchange_id,
                                        std::string folder);
  base::Result<FolderImportDTO> FromCollectionFolder(const base::Context& ctx, std::string path);

 private:
  app::Runtime& runtime_;
};

}  // namespace vantrell::api
