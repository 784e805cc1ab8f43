#include "internal/harness/backend.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "internal/app/breakpoints.h"

namespace vantrell::harness {

Backend::Backend() : scripted_(std::make_shared<Scripted>()) {
  shell_ = std::make_unique<api::DesktopShell>(
      [s = scripted_](std::string_view path) { return s->Reveal(path); });
}

Backend::~Backend() { (void)Close(); }

base::Result<std::unique_ptr<Backend>> Backend::Start() {
  std::unique_ptr<Backend> b(new Backend());
  // The program's start-up: bootstrap, update recovery, the unconnected bridges (made with
  // the backend), the last workspace, then the services in their fixed order.
  api::BackendOptions options;
  // Tests shorten the time a paused exchange waits for its decision (milliseconds).
  if (const char* env = std::getenv("VANTRELL_HARNESS_PAUSE_TIMEOUT"); env != nullptr) {
    std::string_view text(env);
    int64_t ms = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (ec != std::errc() || end != text.data() + text.size() || ms <= 0) {
      return base::Fail(
          base::Errorf("VANTRELL_HARNESS_PAUSE_TIMEOUT: недопустимое значение «{}»", text));
    }
    options.runtime.controllers.breakpoints = [ms](app::Runtime& r) {
      return app::NewBreakpointController(r, {std::chrono::milliseconds(ms)});
    };
  }
  VT_ASSIGN_OR_RETURN(b->core_, api::Backend::Bootstrap(std::move(options)));
  VT_RETURN_IF_ERROR(b->core_->Wire({b->broadcaster_, *b->shell_, b->saver_, nullptr}));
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
  if (!core_) return base::Ok();
  return core_->Close();
}

}  // namespace vantrell::harness
