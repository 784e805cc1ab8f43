#include "internal/api/controllers.h"

#include "internal/app/runtime.h"
#include "internal/base/text.h"

namespace vantrell::app {

base::json::Value ToJson(const Device& d) {
  base::json::Object o;
  o.emplace("address", d.address);
  o.emplace("lastSeen", base::FormatRfc3339Nano(d.last_seen));
  return o;
}

base::json::Value ToJson(const ProxyState& s) {
  base::json::Object o;
  o.emplace("running", s.running);
  o.emplace("address", s.address);
  o.emplace("startedAt", base::FormatRfc3339Nano(s.started_at));
  o.emplace("dropped", s.dropped);
  o.emplace("saveError", s.save_error);
  o.emplace("dropReason", s.drop_reason);
  o.emplace("storeNotice", s.store_notice);
  o.emplace("storeDamaged", s.store_damaged);
  o.emplace("skipped", s.skipped);
  o.emplace("network", s.network);
  o.emplace("devices", api::ToJson(s.devices));
  return o;
}

base::json::Value ToJson(const CertificateState& s) {
  base::json::Object o;
  o.emplace("exists", s.exists);
  o.emplace("trusted", s.trusted);
  o.emplace("systemTrusted", s.system_trusted);
  o.emplace("browserTrusted", s.browser_trusted);
  o.emplace("commonName", s.common_name);
  o.emplace("fingerprint", s.fingerprint);
  o.emplace("filePath", s.file_path);
  o.emplace("notAfter", base::FormatRfc3339Nano(s.not_after));
  o.emplace("manualCommand", s.manual_command);
  o.emplace("trustMethod", s.trust_method);
  return o;
}

base::json::Value ToJson(const NetworkAddress& a) {
  base::json::Object o;
  o.emplace("interface", a.interface);
  o.emplace("ip", a.ip);
  return o;
}

base::json::Value ToJson(const MockServerState& s) {
  base::json::Object o;
  o.emplace("id", s.id);
  o.emplace("running", s.running);
  o.emplace("address", s.address);
  o.emplace("port", s.port);
  o.emplace("startedAt", base::FormatRfc3339Nano(s.started_at));
  o.emplace("network", s.network);
  o.emplace("failure", s.failure);
  return o;
}

}  // namespace vantrell::app
