#include "internal/api/monitoring_service.h"

#include <algorithm>

#include "internal/app/monitoring.h"
#include "internal/app/runtime.h"
#include "internal/app/session.h"

namespace vantrell::api {
namespace {

namespace uptime = domain::uptime;

constexpr std::string_view kNewMonitorName = "Новый монитор";
constexpr int64_t kMaxRecent = 100;
constexpr int64_t kMaxBeats = 500;

base::Result<MonitorDTO> Converted(base::Result<uptime::MonitorEntry> entry) {
  if (!entry) return base::Fail(std::move(entry).error());
  return MonitorDTO{std::move(*entry)};
}

base::Result<std::vector<BeatDTO>> ConvertedBeats(base::Result<std::vector<uptime::Beat>> beats) {
  if (!beats) return base::Fail(std::move(beats).error());
  return ToBeatDTOs(std::move(*beats));
}

}  // namespace

MonitoringService::MonitoringService(app::Runtime& runtime, Broadcaster& broadcast)
    : runtime_(runtime) {
  runtime.Monitoring().Subscribe([&broadcast](const app::MonitoringUpdate& update) {
    broadcast.Emit("monitoring:update", UpdateJson(update));
  });
}

void MonitoringService::Bind(Binder& b) {
  VT_BIND(b, MonitoringService, Beats);
  VT_BIND(b, MonitoringService, CheckFolder);
  VT_BIND(b, MonitoringService, CheckNow);
  VT_BIND(b, MonitoringService, CreateFolder);
  VT_BIND(b, MonitoringService, Delete);
  VT_BIND(b, MonitoringService, DeleteFolder);
  VT_BIND(b, MonitoringService, Draft);
  VT_BIND(b, MonitoringService, FromCollection);
  VT_BIND(b, MonitoringService, FromCollectionFolder);
  VT_BIND(b, MonitoringService, FromExchange);
  VT_BIND(b, MonitoringService, FromRequest);
  VT_BIND(b, MonitoringService, Get);
  VT_BIND(b, MonitoringService, Move);
  VT_BIND(b, MonitoringService, MoveFolder);
  VT_BIND(b, MonitoringService, Overview);
  VT_BIND(b, MonitoringService, RenameFolder);
  VT_BIND(b, MonitoringService, Save);
  VT_BIND(b, MonitoringService, SetFolderPaused);
  VT_BIND(b, MonitoringService, SetPaused);
  VT_BIND(b, MonitoringService, Stats);
  VT_BIND(b, MonitoringService, Tree);
}

base::Result<std::vector<MonitorNodeDTO>> MonitoringService::Tree(const base::Context& ctx) {
  auto tree = runtime_.Monitoring().Tree(ctx);
  if (!tree) {
    if (base::Is(tree.error(), app::ErrNoWorkspace)) return std::vector<MonitorNodeDTO>{};
    return base::Fail(std::move(tree).error());
  }
  return ToMonitorNodeDTOs(std::move(*tree));
}

base::Result<json::Value> MonitoringService::Overview(const base::Context& ctx, int64_t limit) {
  auto overview = runtime_.Monitoring().Overview(ctx, std::clamp<int64_t>(limit, 1, kMaxRecent));
  if (!overview) {
    if (base::Is(overview.error(), app::ErrNoWorkspace)) {
      return OverviewJson(app::Monitoring::MonitorOverview{});
    }
    return base::Fail(std::move(overview).error());
  }
  return OverviewJson(*overview);
}

base::Result<MonitorDTO> MonitoringService::Get(const base::Context& ctx, std::string id) {
  return Converted(runtime_.Monitoring().Get(ctx, id));
}

MonitorDTO MonitoringService::Draft() { return {runtime_.Monitoring().Draft(kNewMonitorName)}; }

base::Result<MonitorDTO> MonitoringService::Save(const base::Context& ctx, std::string folder,
                                                 MonitorDTO monitor) {
  uptime::MonitorEntry entry = std::move(monitor.entry);
  entry.request = entry.request.Normalize();
  return Converted(runtime_.Monitoring().Save(ctx, folder, std::move(entry)));
}

base::Status MonitoringService::Delete(const base::Context& ctx, std::string id) {
  return runtime_.Monitoring().Delete(ctx, id);
}

base::Status MonitoringService::Move(const base::Context& ctx, std::string id, std::string folder) {
  return runtime_.Monitoring().Move(ctx, id, folder);
}

base::Result<std::string> MonitoringService::CreateFolder(const base::Context& ctx,
                                                          std::string parent, std::string name) {
  return runtime_.Monitoring().CreateFolder(ctx, parent, name);
}

base::Result<std::string> MonitoringService::RenameFolder(const base::Context& ctx,
                                                          std::string path, std::string name) {
  return runtime_.Monitoring().RenameFolder(ctx, path, name);
}

base::Result<std::string> MonitoringService::MoveFolder(const base::Context& ctx, std::string path,
                                                        std::string parent) {
  return runtime_.Monitoring().MoveFolder(ctx, path, parent);
}

base::Status MonitoringService::DeleteFolder(const base::Context& ctx, std::string path) {
  return runtime_.Monitoring().DeleteFolder(ctx, path);
}

base::Status MonitoringService::SetPaused(const base::Context& ctx, std::vector<std::string> ids,
                                          bool paused) {
  return runtime_.Monitoring().SetPaused(ctx, ids, paused);
}

base::Status MonitoringService::SetFolderPaused(const base::Context& ctx, std::string path,
                                                bool paused) {
  VT_ASSIGN_OR_RETURN(std::vector<uptime::MonitorID> ids, runtime_.Monitoring().IDsIn(ctx, path));
  return runtime_.Monitoring().SetPaused(ctx, ids, paused);
}

base::Result<std::vector<BeatDTO>> MonitoringService::CheckNow(const base::Context& ctx,
                                                               std::vector<std::string> ids) {
  return ConvertedBeats(runtime_.Monitoring().CheckNow(ctx, ids));
}

base::Result<std::vector<BeatDTO>> MonitoringService::CheckFolder(const base::Context& ctx,
                                                                  std::string path) {
  VT_ASSIGN_OR_RETURN(std::vector<uptime::MonitorID> ids, runtime_.Monitoring().IDsIn(ctx, path));
  // An empty list would mean every monitor.
  if (ids.empty()) return std::vector<BeatDTO>{};
  return ConvertedBeats(runtime_.Monitoring().CheckNow(ctx, ids));
}

base::Result<MonitorStatsDTO> MonitoringService::Stats(const base::Context& ctx, std::string id,
                                                       std::string range) {
  VT_ASSIGN_OR_RETURN(app::Monitoring::MonitorStats stats,
                      runtime_.Monitoring().Stats(ctx, id, range));
  return MonitorStatsDTO{std::move(stats), runtime_.Now()};
}

base::Result<std::vector<BeatDTO>> MonitoringService::Beats(const base::Context& ctx,
                                                            std::string id, int64_t before,
                                                            int64_t limit) {
  return ConvertedBeats(
      runtime_.Monitoring().Beats(ctx, id, before, std::clamp<int64_t>(limit, 1, kMaxBeats)));
}

base::Result<MonitorDTO> MonitoringService::FromCollection(const base::Context& ctx,
                                                           std::string request_id,
                                                           std::string folder) {
  return Converted(runtime_.Monitoring().FromCollection(ctx, request_id, folder));
}

base::Result<MonitorDTO> MonitoringService::FromRequest(const base::Context& ctx,
                                                        RequestDTO request, std::string folder) {
  return Converted(runtime_.Monitoring().FromRequest(ctx, folder, request.request));
}

base::Result<MonitorDTO> MonitoringService::FromExchange(const base::Context& ctx,
                                                         std::string exchange_id,
                                                         std::string folder) {
  VT_ASSIGN_OR_RETURN(app::Monitoring::MonitorImport imported,
                      runtime_.Monitoring().FromExchange(ctx, exchange_id, folder));
  return MonitorDTO{std::move(imported.entry), std::move(imported.withheld)};
}

base::Result<FolderImportDTO> MonitoringService::FromCollectionFolder(const base::Context& ctx,
                                                                      std::string path) {
  app::Monitoring::FolderImport import = runtime_.Monitoring().FromCollectionFolder(ctx, path);
  if (!import.status) return base::Fail(std::move(import.status).error());
  return FolderImportDTO{std::move(import.folder), import.created};
}

}  // namespace vantrell::api
