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

namespace {

// The longest value each text setting takes, in bytes: a language tag, a level, an address,
// a path. Anything longer is refused before it reaches the settings file.
base::Status CheckLengths(const SettingsDTO& d) {
  const struct {
    std::string_view key;
    const std::string& value;
    size_t max;
  } texts[] = {
      {"appearance", d.appearance, 64},
      {"language", d.language, 64},
      {"logLevel", d.log_level, 64},
      {"workspacesLocation", d.workspaces_location, 4096},
      {"proxy.listenAddress", d.proxy.listen_address, 255},
      {"updates.channel", d.updates.channel, 64},
  };
  for (const auto& t : texts) {
    if (t.value.size() > t.max) {
      return base::Fail(
          base::Errorf("настройка «{}» слишком длинная: больше {} байт", t.key, t.max));
    }
  }
  return base::Ok();
}

}  // namespace

base::Result<SettingsDTO> SettingsService::Save(SettingsDTO dto) {
  VT_RETURN_IF_ERROR(CheckLengths(dto));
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
