#include "internal/harness/backend.h"

namespace vantrell::harness {

struct Backend::State {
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
  for (auto& s : b->state_->services) VT_RETURN_IF_ERROR(b->dispatcher_.Register(*s));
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
  return base::Fail(base::Errorf("неизвестный вид сообщения «{}»", in.type));
}

base::Status Backend::Close() {
  if (state_->closed) return base::Ok();
  state_->closed = true;
  return base::Ok();
}

}  // namespace vantrell::harness
