// The update service: the update controller for the front end, and the event "update:state"
// with the whole state after every change (download progress included). Changes made before
// the service exists (the outcome of a rollback found at start-up) are read with State.
#pragma once

#include <string>
#include <vector>

#include "internal/api/broadcaster.h"
#include "internal/api/codec.h"
#include "internal/api/dispatch.h"
#include "internal/app/update_state.h"

namespace vantrell::app {
class Runtime;

// Every key present, in the record's order.
base::json::Value ToJson(const UpdateState& s);
}  // namespace vantrell::app

namespace vantrell::api {

class UpdateService final : public Service {
 public:
  // Subscribes the listener that emits "update:state".
  UpdateService(app::Runtime& runtime, Broadcaster& broadcaster);

  std::string_view ServiceName() const override { return "UpdateService"; }
  void Bind(Binder& b) override;

  app::UpdateState State();
  // Fails only when updates are disabled; a busy or failed check comes back as a state.
  base::Result<app::UpdateState> Check(const base::Context& ctx);
  // Starts the download in the background and returns the state at once.
  app::UpdateState Download();
  // On success the application quits shortly after.
  base::Status Install();
  base::Result<app::UpdateState> Skip();
  void DismissOutcome();
  std::vector<std::string> Activity();

 private:
  app::Runtime& runtime_;
};

}  // namespace vantrell::api
