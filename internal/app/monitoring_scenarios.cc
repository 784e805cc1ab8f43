// The monitoring page's use cases over the open workspace: the monitor files (tree, saving,
// drafts, imports from the API client, folders, pausing) and the figures of the history
// (overview, statistics, beat pages). They keep no state and take no lock of their own;
// consistency with the running schedule comes from the order of steps: files first, then
// Reload, then history.
#include <algorithm>
#include <chrono>

#include "internal/app/monitoring.h"
#include "internal/app/runtime.h"
#include "internal/app/session.h"
#include "internal/base/crypto.h"
#include "internal/base/text.h"
#include "internal/domain/apiclient/store.h"
#include "internal/platform/storage/sqlite/monitoring_history.h"

namespace vantrell::app {
namespace {

namespace apiclient = domain::apiclient;
namespace uptime = domain::uptime;
using std::chrono::hours;
using std::chrono::minutes;

constexpr std::string_view kNewMonitorName = "Новый монитор";
constexpr int64_t kIncidentsShown = 20;

// A request as a new monitor with the defaults of the page: checked every minute, one retry
// 20 s later, passing on a 2xx answer, in the machine's active environment.
uptime::MonitorEntry DraftFor(const apiclient::Request& request, std::string environment_id) {
  uptime::MonitorEntry e;
  e.request = request;
  e.request.id = base::NewUuid();
  uptime::Monitor& m = e.monitor;
  m.id = base::NewUuid();
  m.name = base::TrimSpace(request.name).empty() ? std::string(kNewMonitorName) : request.name;
  m.environment_id = std::move(environment_id);
  m.interval_seconds = 60;
  m.retries = 1;
  m.retry_interval_seconds = 20;
  m.assertions.push_back({std::string(uptime::kKindStatus), "", "", "200-299"});
  return e;
}

// The first folder node with exactly `path`, depth first, a folder's children right after it.
const apiclient::Node* FindCollectionFolder(const std::vector<apiclient::Node>& nodes,
                                            std::string_view path) {
  for (const apiclient::Node& n : nodes) {
    if (n.kind != apiclient::kNodeFolder) continue;
    if (n.path == path) return &n;
    if (const apiclient::Node* found = FindCollectionFolder(n.children, path)) return found;
  }
  return nullptr;
}

// The folder is `path` itself or lies below it; "" holds everything.
bool InFolder(std::string_view folder, std::string_view path) {
  if (path.empty() || folder == path) return true;
  return folder.size() > path.size() && folder.starts_with(path) && folder[path.size()] == '/';
}

std::optional<double> RatioOf(const uptime::Summary& s) {
  auto [ratio, defined] = s.Ratio();
  if (!defined) return std::nullopt;
  return ratio;
}

// A statistics range: the chart's bucket width and how far back it reaches.
struct ChartWindow {
  std::chrono::nanoseconds width;
  std::chrono::nanoseconds span;
};

ChartWindow WindowOf(std::string_view range) {
  if (range == "hour") return {minutes(1), hours(1)};
  if (range == "week") return {hours(1), hours(24 * 7)};
  if (range == "month") return {hours(4), hours(24 * 30)};
  return {minutes(15), hours(24)};  // "day" and anything else
}

// One level of a collection folder into the monitors folder `folder`: sub-folders made (or
// reused) alike, each request saved directly without a reload per monitor. The first
// failure ends the whole import.
base::Status ImportNodes(const base::Context& ctx, const Session& session,
                         const std::vector<apiclient::Node>& nodes, const std::string& folder,
                         const std::string& environment_id, int64_t& created) {
  uptime::Store& monitors = *session.Stores().monitors;
  apiclient::CollectionStore& collections = *session.Stores().collections;
  for (const apiclient::Node& n : nodes) {
    if (n.kind == apiclient::kNodeFolder) {
      VT_ASSIGN_OR_RETURN(std::string sub, monitors.EnsureFolder(folder, n.name));
      VT_RETURN_IF_ERROR(ImportNodes(ctx, session, n.children, sub, environment_id, created));
      continue;
    }
    if (n.kind == apiclient::kNodeUnreadable) continue;
    VT_ASSIGN_OR_RETURN(apiclient::Request request, collections.Get(ctx, n.id));
    VT_RETURN_IF_ERROR(monitors.SaveNew(ctx, folder, DraftFor(request, environment_id)));
    ++created;
  }
  return base::Ok();
}

}  // namespace

base::Result<std::vector<uptime::Node>> Monitoring::Tree(const base::Context& ctx) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  return session->Stores().monitors->Tree(ctx);
}

base::Result<uptime::MonitorEntry> Monitoring::Get(const base::Context& ctx,
                                                   const uptime::MonitorID& id) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  return session->Stores().monitors->Get(ctx, id);
}

base::Result<uptime::MonitorEntry> Monitoring::Save(const base::Context& ctx,
                                                    std::string_view folder,
                                                    uptime::MonitorEntry entry) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  const bool made = entry.monitor.id.empty();
  if (made) entry.monitor.id = base::NewUuid();
  uptime::Store& monitors = *session->Stores().monitors;
  VT_ASSIGN_OR_RETURN(uptime::MonitorEntry saved, made ? monitors.SaveNew(ctx, folder, entry)
                                                       : monitors.Save(ctx, folder, entry));
  Reload();
  return saved;
}

uptime::MonitorEntry Monitoring::Draft(std::string_view name) {
  apiclient::Request r;
  r.id = base::NewUuid();
  r.name = std::string(name);
  r.method = "GET";
  r.body.mode = apiclient::kBodyNone;
  r.auth.type = apiclient::kAuthNone;
  r.settings = {apiclient::kDefaultTimeoutMs, true, false};
  auto session = runtime_.Session();
  return DraftFor(r, session ? (*session)->ActiveEnvironment() : std::string());
}

base::Result<uptime::MonitorEntry> Monitoring::FromRequest(const base::Context& ctx,
                                                           std::string_view folder,
                                                           const apiclient::Request& request) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  return Save(ctx, folder, DraftFor(request.Normalize(), session->ActiveEnvironment()));
}

base::Result<uptime::MonitorEntry> Monitoring::FromCollection(const base::Context& ctx,
                                                              const std::string& request_id,
                                                              std::string_view folder) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  VT_ASSIGN_OR_RETURN(apiclient::Request request,
                      session->Stores().collections->Get(ctx, request_id));
  return FromRequest(ctx, folder, request);
}

base::Result<Monitoring::MonitorImport> Monitoring::FromExchange(const base::Context& ctx,
                                                                 const std::string& exchange_id,
                                                                 std::string_view folder) {
  VT_RETURN_IF_ERROR(runtime_.Session());
  VT_ASSIGN_OR_RETURN(RequestImport imported, runtime_.Client().FromExchange(ctx, exchange_id));
  VT_ASSIGN_OR_RETURN(uptime::MonitorEntry entry, FromRequest(ctx, folder, imported.request));
  return MonitorImport{std::move(entry), std::move(imported.withheld)};
}

Monitoring::FolderImport Monitoring::FromCollectionFolder(const base::Context& ctx,
                                                          std::string_view path) {
  FolderImport out;
  auto session = runtime_.Session();
  if (!session) {
    out.status = base::Fail(session.error());
    return out;
  }
  auto tree = (*session)->Stores().collections->Tree(ctx);
  if (!tree) {
    out.status = base::Fail(tree.error());
    return out;
  }
  const apiclient::Node* folder = FindCollectionFolder(*tree, path);
  if (folder == nullptr) {
    out.status = base::Fail(apiclient::ErrFolderNotFound);
    return out;
  }
  auto target = (*session)->Stores().monitors->EnsureFolder("", folder->name);
  if (!target) {
    out.status = base::Fail(target.error());
    return out;
  }
  out.folder = *target;
  out.status = ImportNodes(ctx, **session, folder->children, out.folder,
                           (*session)->ActiveEnvironment(), out.created);
  if (out.created > 0) Reload();
  return out;
}

base::Status Monitoring::Delete(const base::Context& ctx, const uptime::MonitorID& id) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  VT_RETURN_IF_ERROR(session->Stores().monitors->Delete(ctx, id));
  Reload();
  return session->Checks()->Forget(ctx, id);
}

base::Status Monitoring::Move(const base::Context& ctx, const uptime::MonitorID& id,
                              std::string_view folder) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  return session->Stores().monitors->Move(ctx, id, folder);
}

base::Result<std::string> Monitoring::CreateFolder(const base::Context& ctx,
                                                   std::string_view parent, std::string_view name) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  return session->Stores().monitors->CreateFolder(ctx, parent, name);
}

base::Result<std::string> Monitoring::RenameFolder(const base::Context& ctx, std::string_view path,
                                                   std::string_view name) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  VT_ASSIGN_OR_RETURN(std::string renamed,
                      session->Stores().monitors->RenameFolder(ctx, path, name));
  Reload();
  return renamed;
}

base::Result<std::string> Monitoring::MoveFolder(const base::Context& ctx, std::string_view path,
                                                 std::string_view parent) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  VT_ASSIGN_OR_RETURN(std::string moved, session->Stores().monitors->MoveFolder(ctx, path, parent));
  Reload();
  return moved;
}

base::Status Monitoring::DeleteFolder(const base::Context& ctx, std::string_view path) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  // Collected before anything is removed: afterwards the files that name them are gone.
  VT_ASSIGN_OR_RETURN(std::vector<uptime::MonitorID> ids, IDsIn(ctx, path));
  VT_RETURN_IF_ERROR(session->Stores().monitors->DeleteFolder(ctx, path));
  Reload();
  std::vector<base::Error> failures;
  for (const uptime::MonitorID& id : ids) {
    if (auto st = session->Checks()->Forget(ctx, id); !st) failures.push_back(st.error());
  }
  return base::Join(std::move(failures));
}

base::Status Monitoring::SetPaused(const base::Context& ctx,
                                   const std::vector<uptime::MonitorID>& ids, bool paused) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  uptime::Store& monitors = *session->Stores().monitors;
  for (const uptime::MonitorID& id : ids) {
    VT_ASSIGN_OR_RETURN(uptime::MonitorEntry e, monitors.Get(ctx, id));
    if (e.monitor.paused == paused) continue;
    e.monitor.paused = paused;
    VT_RETURN_IF_ERROR(monitors.Save(ctx, e.folder, e));
  }
  Reload();
  return base::Ok();
}

base::Result<std::vector<uptime::MonitorID>> Monitoring::IDsIn(const base::Context& ctx,
                                                               std::string_view path) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  VT_ASSIGN_OR_RETURN(std::vector<uptime::MonitorEntry> list,
                      session->Stores().monitors->List(ctx));
  std::vector<uptime::MonitorID> ids;
  for (const uptime::MonitorEntry& e : list) {
    if (InFolder(e.folder, path)) ids.push_back(e.monitor.id);
  }
  return ids;
}

base::Result<Monitoring::MonitorOverview> Monitoring::Overview(const base::Context& ctx,
                                                               int64_t limit) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  uptime::Repository& history = *session->Checks();
  MonitorOverview out;
  VT_ASSIGN_OR_RETURN(out.recent, history.RecentAll(ctx, limit));
  VT_ASSIGN_OR_RETURN(auto summaries, history.Summaries(ctx, runtime_.Now().Add(-hours(24))));
  for (const auto& [id, s] : summaries) {
    if (auto ratio = RatioOf(s)) out.uptime.emplace(id, *ratio);
  }
  for (const auto& [id, beats] : out.recent) {
    auto passing = std::find_if(beats.begin(), beats.end(), [](const uptime::Beat& b) {
      return b.status == uptime::kUp || b.status == uptime::kDegraded;
    });
    if (passing != beats.end()) {
      out.latency.emplace(id, static_cast<double>(passing->timing.total.count()) / 1e6);
    }
  }
  out.states = States();
  return out;
}

base::Result<Monitoring::MonitorStats> Monitoring::Stats(const base::Context& ctx,
                                                         const uptime::MonitorID& id,
                                                         std::string_view range) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  uptime::Repository& history = *session->Checks();
  const base::Time now = runtime_.Now();
  MonitorStats out;
  const std::pair<std::optional<double>*, hours> spans[] = {{&out.uptime.day, hours(24)},
                                                            {&out.uptime.week, hours(24 * 7)},
                                                            {&out.uptime.month, hours(24 * 30)},
                                                            {&out.uptime.year, hours(24 * 365)}};
  for (const auto& [slot, span] : spans) {
    VT_ASSIGN_OR_RETURN(uptime::Summary s, history.Summary(ctx, id, now.Add(-span)));
    *slot = RatioOf(s);
  }
  VT_ASSIGN_OR_RETURN(std::vector<double> durations,
                      history.Durations(ctx, id, now.Add(-hours(24))));
  out.latency = uptime::MeasureLatency(std::move(durations));
  const ChartWindow window = WindowOf(range);
  VT_ASSIGN_OR_RETURN(out.series, history.Series(ctx, id, now.Add(-window.span), window.width));
  VT_ASSIGN_OR_RETURN(out.incidents, history.Incidents(ctx, id, kIncidentsShown));
  return out;
}

base::Result<std::vector<uptime::Beat>> Monitoring::Beats(const base::Context& ctx,
                                                          const uptime::MonitorID& id,
                                                          int64_t before, int64_t limit) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  return session->Checks()->Recent(ctx, id, before, limit);
}

}  // namespace vantrell::app
