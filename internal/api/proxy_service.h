// The service through which the page controls the proxy, its root certificate, the open
// workspace's capture rules and network access; it also carries the open workspace's
// recorded exchanges, WebSocket messages and prunes to the page as events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/api/broadcaster.h"
#include "internal/api/controllers.h"
#include "internal/api/dispatch.h"

namespace vantrell::app {
class Runtime;
}

namespace vantrell::api {

struct CaptureRulesDTO {
  std::string mode;
  std::vector<std::string> hosts;  // never null in results
};

struct NetworkDTO {
  bool enabled = false;  // the listen address is not a loopback address
  int64_t port = 0;      // the settings' port, whether or not the proxy runs on it
  std::vector<app::NetworkAddress> addresses;
  std::string setup_host;  // "setupHost": the name of the device setup page
};

json::Value ToJson(const CaptureRulesDTO& d);
base::Status FromJson(const json::Value& v, std::string_view path, CaptureRulesDTO& out);
json::Value ToJson(const NetworkDTO& d);

class ProxyService final : public Service {
 public:
  // Registers the batch, prune and message listeners with the runtime (for the life of the
  // process), in that order.
  ProxyService(app::Runtime& runtime, Broadcaster& broadcaster);

  std::string_view ServiceName() const override { return "ProxyService"; }
  void Bind(Binder& b) override;

  app::ProxyState State();
  // A cancelled call does not cut the start short.
  base::Result<app::ProxyState> Start();
  base::Result<app::ProxyState> Stop(const base::Context& ctx);
  base::Result<app::CertificateState> Certificate(const base::Context& ctx);
  base::Result<app::CertificateState> InstallCertificate(const base::Context& ctx);
  base::Result<app::CertificateState> UninstallCertificate(const base::Context& ctx);
  base::Result<CaptureRulesDTO> CaptureRules();
  base::Result<CaptureRulesDTO> SetCaptureRules(CaptureRulesDTO rules);
  NetworkDTO Network();
  base::Result<app::ProxyState> SetNetworkAccess(bool enabled);

 private:
  app::ProxyState Announce(app::ProxyState state);

  app::Runtime& runtime_;
  Broadcaster& broadcaster_;
};

}  // namespace vantrell::api
