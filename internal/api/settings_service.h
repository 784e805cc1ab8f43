// The settings page's service: read, save and reset the settings; each change is announced
// and handed to the proxy, and nudges the open workspace's retention.
#pragma once

#include "internal/api/broadcaster.h"
#include "internal/api/controllers.h"
#include "internal/api/dispatch.h"
#include "internal/api/dto.h"

namespace vantrell::app {
class Runtime;
}

namespace vantrell::api {

class SettingsService final : public Service {
 public:
  SettingsService(app::Runtime& runtime, Broadcaster& broadcaster, app::ProxyController& proxy);

  std::string_view ServiceName() const override { return "SettingsService"; }
  void Bind(Binder& b) override;

  SettingsDTO Get();
  // Stores the record; on failure nothing is announced and the error is returned.
  base::Result<SettingsDTO> Save(SettingsDTO dto);
  // The defaults, keeping the workspaces location.
  base::Result<SettingsDTO> Reset();

 private:
  base::Result<SettingsDTO> Changed(base::Result<config::Config> stored);
  void ApplyProxy(const config::Config& c);

  app::Runtime& runtime_;
  Broadcaster& broadcaster_;
  app::ProxyController& proxy_;
};

}  // namespace vantrell::api
