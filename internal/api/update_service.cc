#include "internal/api/update_service.h"

#include "internal/app/runtime.h"

namespace vantrell::app {

base::json::Value ToJson(const UpdateState& s) {
  base::json::Object o;
  o["status"] = s.status;
  o["current"] = s.current;
  if (s.release) {
    base::json::Object r;
    r["version"] = s.release->version;
    r["notes"] = s.release->notes;
    r["publishedAt"] = base::FormatRfc3339Nano(s.release->published_at);
    r["size"] = s.release->size;
    r["required"] = s.release->required;
    r["skipped"] = s.release->skipped;
    o["release"] = std::move(r);
  } else {
    o["release"] = nullptr;
  }
  o["downloaded"] = s.downloaded;
  o["total"] = s.total;
  if (s.checked_at) {
    o["checkedAt"] = base::FormatRfc3339Nano(*s.checked_at);
  } else {
    o["checkedAt"] = nullptr;
  }
  o["error"] = s.error;
  o["installable"] = s.installable;
  o["installProblem"] = s.install_problem;
  if (s.outcome) {
    base::json::Object out;
    out["kind"] = s.outcome->kind;
    out["from"] = s.outcome->from;
    out["version"] = s.outcome->version;
    o["outcome"] = std::move(out);
  } else {
    o["outcome"] = nullptr;
  }
  return o;
}

}  // namespace vantrell::app

namespace vantrell::api {

UpdateService::UpdateService(app::Runtime& runtime, Broadcaster& broadcaster) : runtime_(runtime) {
  Broadcaster* events = &broadcaster;
  runtime_.Updates().OnChange(
      [events](const app::UpdateState& s) { events->Emit("update:state", app::ToJson(s)); });
}

void UpdateService::Bind(Binder& b) {
  VT_BIND(b, UpdateService, Activity);
  VT_BIND(b, UpdateService, Check);
  VT_BIND(b, UpdateService, DismissOutcome);
  VT_BIND(b, UpdateService, Download);
  VT_BIND(b, UpdateService, Install);
  VT_BIND(b, UpdateService, Skip);
  VT_BIND(b, UpdateService, State);
}

app::UpdateState UpdateService::State() { return runtime_.Updates().State(); }

base::Result<app::UpdateState> UpdateService::Check(const base::Context& ctx) {
  app::UpdateResult r = runtime_.Updates().Check(ctx);
  if (!r.status && base::Is(r.status.error(), app::ErrUpdatesDisabled)) {
    return base::Fail(r.status.error());
  }
  return r.state;
}

app::UpdateState UpdateService::Download() {
  runtime_.Updates().DownloadInBackground();
  return runtime_.Updates().State();
}

base::Status UpdateService::Install() { return runtime_.Updates().Install(); }

base::Result<app::UpdateState> UpdateService::Skip() {
  app::UpdateResult r = runtime_.Updates().Skip();
  if (!r.status) return base::Fail(r.status.error());
  return r.state;
}

void UpdateService::DismissOutcome() { runtime_.Updates().DismissOutcome(); }

std::vector<std::string> UpdateService::Activity() { return runtime_.Updates().Activity(); }

}  // namespace vantrell::api
