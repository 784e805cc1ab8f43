#include "internal/api/proxy_service.h"

#include "internal/api/dto.h"
#include "internal/api/traffic_dto.h"
#include "internal/app/devices.h"
#include "internal/app/runtime.h"
#include "internal/platform/netinfo/netinfo.h"
#include "internal/proxy/server.h"

namespace vantrell::api {

namespace traffic = domain::traffic;
namespace ws = domain::workspace;

json::Value ToJson(const CaptureRulesDTO& d) {
  json::Object o;
  o.emplace("mode", d.mode);
  o.emplace("hosts", api::ToJson(d.hosts));
  return o;
}

base::Status FromJson(const json::Value& v, std::string_view path, CaptureRulesDTO& out) {
  VT_ASSIGN_OR_RETURN(auto r, json::ObjectReader::Of(v, std::string(path)));
  VT_RETURN_IF_ERROR(r.Read("mode", out.mode));
  VT_RETURN_IF_ERROR(r.Read("hosts", out.hosts));
  return base::Ok();
}

json::Value ToJson(const NetworkDTO& d) {
  json::Object o;
  o.emplace("enabled", d.enabled);
  o.emplace("port", d.port);
  o.emplace("addresses", api::ToJson(d.addresses));
  o.emplace("setupHost", d.setup_host);
  return o;
}

namespace {

CaptureRulesDTO ToCaptureRulesDTO(const ws::CaptureRules& rules) {
  return CaptureRulesDTO{rules.mode, rules.hosts};
}

}  // namespace

ProxyService::ProxyService(app::Runtime& runtime, Broadcaster& broadcaster)
    : runtime_(runtime), broadcaster_(broadcaster) {
  Broadcaster* b = &broadcaster_;
  runtime_.Subscribe([b](const std::vector<traffic::Record>& records) {
    std::vector<ExchangeSummaryDTO> items;
    items.reserve(records.size());
    for (const auto& r : records) items.push_back(ToSummaryDTO(r.exchange.Summary(r.sequence)));
    b->Emit("proxy:exchanges", api::ToJson(items));
  });
  runtime_.OnTrafficPruned([b](const std::string& workspace_id, const traffic::Pruned& pruned) {
    b->Emit("proxy:traffic-pruned",
            ToJson(TrafficPrunedDTO{workspace_id, pruned.through, pruned.count}));
  });
  runtime_.OnMessages([b](const traffic::ID& id, const std::vector<traffic::Message>& messages) {
    b->Emit("proxy:messages", ToJson(ExchangeMessagesDTO{id, ToMessageDTOs(messages)}));
  });
}

void ProxyService::Bind(Binder& b) {
  VT_BIND(b, ProxyService, CaptureRules);
  VT_BIND(b, ProxyService, Certificate);
  VT_BIND(b, ProxyService, InstallCertificate);
  VT_BIND(b, ProxyService, Network);
  VT_BIND(b, ProxyService, SetCaptureRules);
  VT_BIND(b, ProxyService, SetNetworkAccess);
  VT_BIND(b, ProxyService, Start);
  VT_BIND(b, ProxyService, State);
  VT_BIND(b, ProxyService, Stop);
  VT_BIND(b, ProxyService, UninstallCertificate);
}

app::ProxyState ProxyService::Announce(app::ProxyState state) {
  broadcaster_.Emit("proxy:state-changed", ToJson(state));
  return state;
}

app::ProxyState ProxyService::State() { return runtime_.Proxy().State(); }

base::Result<app::ProxyState> ProxyService::Start() {
  VT_RETURN_IF_ERROR(runtime_.Proxy().Start(base::Context::Background()));
  return Announce(runtime_.Proxy().State());
}

base::Result<app::ProxyState> ProxyService::Stop(const base::Context& ctx) {
  VT_RETURN_IF_ERROR(runtime_.Proxy().Stop(ctx));
  return Announce(runtime_.Proxy().State());
}

base::Result<app::CertificateState> ProxyService::Certificate(const base::Context& ctx) {
  return runtime_.Proxy().Certificate(ctx);
}

base::Result<app::CertificateState> ProxyService::InstallCertificate(const base::Context& ctx) {
  return runtime_.Proxy().InstallCertificate(ctx);
}

base::Result<app::CertificateState> ProxyService::UninstallCertificate(const base::Context& ctx) {
  return runtime_.Proxy().UninstallCertificate(ctx);
}

base::Result<CaptureRulesDTO> ProxyService::CaptureRules() {
  VT_ASSIGN_OR_RETURN(ws::CaptureRules rules, runtime_.CaptureRules());
  return ToCaptureRulesDTO(rules);
}

base::Result<CaptureRulesDTO> ProxyService::SetCaptureRules(CaptureRulesDTO rules) {
  VT_ASSIGN_OR_RETURN(ws::CaptureRules stored,
                      runtime_.SetCaptureRules(ws::CaptureRules{rules.mode, rules.hosts}));
  Announce(runtime_.Proxy().State());
  return ToCaptureRulesDTO(stored);
}

NetworkDTO ProxyService::Network() {
  const config::Proxy p = runtime_.Config().Current().proxy;
  NetworkDTO d;
  d.enabled = !platform::netinfo::IsLoopback(p.listen_address);
  d.port = p.port;
  d.addresses = runtime_.Proxy().NetworkAddresses();
  d.setup_host = std::string(proxy::kSetupHost);
  return d;
}

base::Result<app::ProxyState> ProxyService::SetNetworkAccess(bool enabled) {
  VT_ASSIGN_OR_RETURN(app::ProxyState state, runtime_.Proxy().SetNetworkAccess(enabled));
  Announce(state);
  broadcaster_.Emit("settings:changed", ToJson(ToSettingsDTO(runtime_.Config().Current())));
  return state;
}

}  // namespace vantrell::api
