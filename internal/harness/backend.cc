#include "internal/harness/backend.h"

#include "internal/api/controllers.h"
#include "internal/api/notes_service.h"
#include "internal/api/settings_service.h"
#include "internal/api/system_service.h"
#include "internal/api/traffic_service.h"
#include "internal/api/workspace_service.h"
#include "internal/app/runtime.h"

namespace vantrell::harness {

struct Backend::State {
  std::shared_ptr<app::Runtime> runtime;
  std::unique_ptr<api::ProxyStatus> proxy;
  std::unique_ptr<api::MockServerStatus> mock_servers;
  std::vector<std::unique_ptr<api::Service>> services;
  bool closed = false;
};

Backend::Backend() : scripted_(std::make_shared<Scripted>()), state_(std::make_unique<State>()) {
  shell_ = std::make_unique<api::DesktopShell>(
      [s = scripted_](std::string_view path) { return s->Reveal(path); });
}

Backend::~Backend() { (void)Close(); }

base::Result<std::unique_ptr<Backend>> Backend::Start() {
  std::unique_ptr<Backend> b(new Backend());
  State& st = *b->state_;
  // The program's start-up order: bootstrap, update recovery, the unconnected bridges (made
  // with the backend), the last workspace, then the services in their fixed order.
  VT_ASSIGN_OR_RETURN(st.runtime, app::Runtime::Bootstrap(false));
  app::Runtime& rt = *st.runtime;
  (void)rt.Updates().Recover();
  rt.RestoreLastWorkspace(base::Context::Background());
  st.proxy = api::NewStoppedProxyStatus(rt);
  st.mock_servers = api::NewNoMockServerStatus();
  st.services.push_back(std::make_unique<api::SystemService>(rt, *b->shell_));
  st.services.push_back(std::make_unique<api::SettingsService>(rt, b->broadcaster_, *st.proxy));
  st.services.push_back(std::make_unique<api::WorkspaceService>(rt, b->broadcaster_, *b->shell_,
                                                                *st.proxy, *st.mock_servers));
  st.services.push_back(std::make_unique<api::TrafficService>(rt, b->saver_));
  st.services.push_back(std::make_unique<api::NotesService>(rt));
  for (auto& s : st.services) VT_RETURN_IF_ERROR(b->dispatcher_.Register(*s));
  return b;
}

void Backend::Attach(std::shared_ptr<api::EventSink> events) {
  broadcaster_.Attach(std::move(events));
  shell_->Attach(scripted_, scripted_);
  saver_.Attach(scripted_);
}

base::Result<base::json::Value> Backend::Control(const api::protocol::Incoming& in) {
  if (in.type == "dialog") {
    const base::json::Value* answer = in.raw.if_contains("answer");
    if (answer == nullptr) return base::Fail("в сообщении нет ответа диалога «answer»");
    VT_RETURN_IF_ERROR(scripted_->Queue(*answer));
    return base::json::Value(nullptr);
  }
  if (in.type == "recorded") return scripted_->Recorded();
  if (in.kind == api::protocol::Incoming::Kind::kTitle) {
    scripted_->RecordTitle(in.text);
    return base::json::Value(nullptr);
  }
  if (in.kind == api::protocol::Incoming::Kind::kClipboard) {
    scripted_->RecordClipboard(in.text);
    return base::json::Value(nullptr);
  }
  return base::Fail(base::Errorf("неизвестный вид сообщения «{}»", in.type));
}

base::Status Backend::Close() {
  if (state_->closed) return base::Ok();
  state_->closed = true;
  if (state_->runtime) return state_->runtime->Close();
  return base::Ok();
}

}  // namespace vantrell::harness
