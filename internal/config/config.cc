#include "internal/config/config.h"

#include "internal/base/format.h"
#include "internal/base/json.h"

namespace vantrell::config {

namespace json = base::json;

base::Status Config::Validate() const {
  if (proxy.port < 1 || proxy.port > 65535) {
    return base::Fail(base::Errorf("порт прокси {} вне допустимого диапазона 1–65535", proxy.port));
  }
  if (proxy.listen_address.empty()) return base::Fail("адрес прослушивания прокси не задан");
  if (traffic.retention_days < 0 || traffic.retention_days > kMaxRetentionDays) {
    return base::Fail(
        base::Errorf("срок хранения трафика должен быть от 0 до {} дней", kMaxRetentionDays));
  }
  if (traffic.max_storage_mb < 0 || traffic.max_storage_mb > kMaxStorageMB) {
    return base::Fail(
        base::Errorf("предел объёма трафика должен быть от 0 до {} МБ", kMaxStorageMB));
  }
  if (proxy.max_inline_body < 0 || proxy.max_inline_body > kMaxInlineBody) {
    return base::Fail(base::Errorf("предельный размер встроенного тела должен быть от 0 до {} МБ",
                                   kMaxInlineBody / (1024 * 1024)));
  }
  if (updates.channel != kChannelStable && updates.channel != kChannelBeta) {
    return base::Fail(
        base::Errorf("неизвестный канал обновлений {}", base::Quote(updates.channel)));
  }
  if (appearance != kAppearanceDark && appearance != kAppearanceLight &&
      appearance != kAppearanceSystem) {
    return base::Fail(base::Errorf("неизвестная тема оформления {}", base::Quote(appearance)));
  }
  return base::Ok();
}

std::string Encode(const Config& c) {
  json::Object proxy;
  proxy.emplace("listenAddress", c.proxy.listen_address);
  proxy.emplace("port", c.proxy.port);
  proxy.emplace("autoStart", c.proxy.auto_start);
  proxy.emplace("captureWebSocket", c.proxy.capture_web_socket);
  proxy.emplace("maxInlineBody", c.proxy.max_inline_body);

  json::Object traffic;
  traffic.emplace("retentionDays", c.traffic.retention_days);
  traffic.emplace("maxStorageMB", c.traffic.max_storage_mb);

  json::Object updates;
  updates.emplace("autoCheck", c.updates.auto_check);
  updates.emplace("autoDownload", c.updates.auto_download);
  updates.emplace("channel", c.updates.channel);
  if (!c.updates.skipped_version.empty()) {
    updates.emplace("skippedVersion", c.updates.skipped_version);
  }

  json::Object o;
  o.emplace("version", c.version);
  o.emplace("appearance", c.appearance);
  o.emplace("language", c.language);
  o.emplace("logLevel", c.log_level);
  o.emplace("reopenLastWorkspace", c.reopen_last_workspace);
  o.emplace("workspacesLocation", c.workspaces_location);
  o.emplace("proxy", std::move(proxy));
  o.emplace("traffic", std::move(traffic));
  o.emplace("updates", std::move(updates));
  o.emplace("lastLaunchedBuild", c.last_launched_build);
  o.emplace("windowRestoreState", c.window_restore_state);
  return json::Write(o, json::Indent::kTwoSpaces);
}

base::Result<Config> Decode(std::string_view data) {
  VT_ASSIGN_OR_RETURN(json::Value v, json::Parse(data));
  VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(v));
  Config c = Defaults();
  VT_RETURN_IF_ERROR(r.Read("version", c.version));
  VT_RETURN_IF_ERROR(r.Read("appearance", c.appearance));
  VT_RETURN_IF_ERROR(r.Read("language", c.language));
  VT_RETURN_IF_ERROR(r.Read("logLevel", c.log_level));
  VT_RETURN_IF_ERROR(r.Read("reopenLastWorkspace", c.reopen_last_workspace));
  VT_RETURN_IF_ERROR(r.Read("workspacesLocation", c.workspaces_location));

  VT_ASSIGN_OR_RETURN(json::ObjectReader p, r.Object("proxy"));
  VT_RETURN_IF_ERROR(p.Read("listenAddress", c.proxy.listen_address));
  VT_RETURN_IF_ERROR(p.Read("port", c.proxy.port));
  VT_RETURN_IF_ERROR(p.Read("autoStart", c.proxy.auto_start));
  VT_RETURN_IF_ERROR(p.Read("captureWebSocket", c.proxy.capture_web_socket));
  VT_RETURN_IF_ERROR(p.Read("maxInlineBody", c.proxy.max_inline_body));

  VT_ASSIGN_OR_RETURN(json::ObjectReader t, r.Object("traffic"));
  VT_RETURN_IF_ERROR(t.Read("retentionDays", c.traffic.retention_days));
  VT_RETURN_IF_ERROR(t.Read("maxStorageMB", c.traffic.max_storage_mb));

  VT_ASSIGN_OR_RETURN(json::ObjectReader u, r.Object("updates"));
  VT_RETURN_IF_ERROR(u.Read("autoCheck", c.updates.auto_check));
  VT_RETURN_IF_ERROR(u.Read("autoDownload", c.updates.auto_download));
  VT_RETURN_IF_ERROR(u.Read("channel", c.updates.channel));
  VT_RETURN_IF_ERROR(u.Read("skippedVersion", c.updates.skipped_version));

  VT_RETURN_IF_ERROR(r.Read("lastLaunchedBuild", c.last_launched_build));
  VT_RETURN_IF_ERROR(r.Read("windowRestoreState", c.window_restore_state));
  return c;
}

}  // namespace vantrell::config
