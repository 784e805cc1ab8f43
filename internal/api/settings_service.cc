#include "internal/api/settings_service.h"

#include "internal/app/runtime.h"

namespace vantrell::api {

SettingsService::SettingsService(app::Runtime& runtime, Broadcaster& broadcaster,
                                 app::ProxyController& proxy)
    : runtime_(runtime), broadcaster_(broadcaster), proxy_(proxy) {}

void SettingsService::Bind(Binder& b) {
  VT_BIND(b, SettingsService, Get);
  VT_BIND(b, SettingsService, Reset);
  VT_BIND(b, SettingsService, Save);
}

SettingsDTO SettingsService::Get() { return ToSettingsDTO(runtime_.Config().Current()); }

base::Result<SettingsDTO> SettingsService::Save(SettingsDTO dto) {
  return Changed(runtime_.Config().Update([&](config::Config& c) { ApplySettingsDTO(c, dto); }));
}

base::Result<SettingsDTO> SettingsService::Reset() {
  return Changed(runtime_.Config().Update([](config::Config& c) {
    std::string location = c.workspaces_location;
    c = config::Defaults();
    c.workspaces_location = std::move(location);
  }));
}

base::Result<SettingsDTO> SettingsService::Changed(base::Result<config::Config> stored) {
  if (!stored) return base::Fail(std::move(stored).error());
  SettingsDTO dto = ToSettingsDTO(*stored);
  broadcaster_.Emit("settings:changed", ToJson(dto));
  ApplyProxy(*stored);
  runtime_.ApplyRetention();
  return dto;
}

void SettingsService::ApplyProxy(const config::Config& c) {
  if (auto applied = proxy_.ApplySettings(c.proxy); !applied) {
    runtime_.Logger()->Error("применить настройки прокси", {{"error", applied.error()}});
  }
  broadcaster_.Emit("proxy:state-changed", ToJson(proxy_.State()));
}

}  // namespace vantrell::api
