#include "internal/api/breakpoint_service.h"

#include "internal/app/runtime.h"
#include "internal/base/time.h"

namespace vantrell::app {

namespace json = base::json;

json::Value ToJson(const HeaderPair& h) {
  json::Object o;
  o.emplace("name", h.name);
  o.emplace("value", h.value);
  return o;
}

base::Status FromJson(const json::Value& v, std::string_view path, HeaderPair& out) {
  VT_ASSIGN_OR_RETURN(auto r, json::ObjectReader::Of(v, std::string(path)));
  VT_RETURN_IF_ERROR(r.Read("name", out.name));
  VT_RETURN_IF_ERROR(r.Read("value", out.value));
  return base::Ok();
}

json::Value ToJson(const PausedExchange& p) {
  json::Object o;
  o.emplace("id", p.id);
  o.emplace("exchangeId", p.exchange_id);
  o.emplace("stage", p.stage);
  o.emplace("method", p.method);
  o.emplace("url", p.url);
  o.emplace("statusCode", p.status_code);
  o.emplace("headers", api::ToJson(p.headers));
  o.emplace("body", p.body);
  o.emplace("bodyEditable", p.body_editable);
  o.emplace("bodySize", p.body_size);
  o.emplace("pausedAt", base::FormatRfc3339Nano(p.paused_at));
  o.emplace("deadline", base::FormatRfc3339Nano(p.deadline));
  return o;
}

base::Status FromJson(const json::Value& v, std::string_view path, PauseDecision& out) {
  VT_ASSIGN_OR_RETURN(auto r, json::ObjectReader::Of(v, std::string(path)));
  VT_RETURN_IF_ERROR(r.Read("abort", out.abort));
  VT_RETURN_IF_ERROR(r.Read("method", out.method));
  VT_RETURN_IF_ERROR(r.Read("url", out.url));
  VT_RETURN_IF_ERROR(r.Read("statusCode", out.status_code));
  // A header list that is present, even empty, is the complete new list; null is none.
  VT_RETURN_IF_ERROR(api::ReadField(r, "headers", out.headers));
  VT_RETURN_IF_ERROR(r.Read("body", out.body));
  VT_RETURN_IF_ERROR(r.Read("bodyChanged", out.body_changed));
  return base::Ok();
}

}  // namespace vantrell::app

namespace vantrell::api {

namespace mocks = domain::mocks;

json::Value ToJson(const BreakpointDTO& d) {
  json::Object o;
  o.emplace("id", d.id);
  o.emplace("enabled", d.enabled);
  o.emplace("method", d.method);
  o.emplace("host", d.host);
  o.emplace("path", d.path);
  o.emplace("request", d.request);
  o.emplace("response", d.response);
  return o;
}

json::Value ToJson(const BreakpointsDTO& d) {
  json::Object o;
  o.emplace("enabled", d.enabled);
  o.emplace("rules", ToJson(d.rules));
  return o;
}

base::Status FromJson(const json::Value& v, std::string_view path, BreakpointDTO& out) {
  VT_ASSIGN_OR_RETURN(auto r, json::ObjectReader::Of(v, std::string(path)));
  VT_RETURN_IF_ERROR(r.Read("id", out.id));
  VT_RETURN_IF_ERROR(r.Read("enabled", out.enabled));
  VT_RETURN_IF_ERROR(r.Read("method", out.method));
  VT_RETURN_IF_ERROR(r.Read("host", out.host));
  VT_RETURN_IF_ERROR(r.Read("path", out.path));
  VT_RETURN_IF_ERROR(r.Read("request", out.request));
  VT_RETURN_IF_ERROR(r.Read("response", out.response));
  return base::Ok();
}

BreakpointsDTO ToDTO(const mocks::Breakpoints& set) {
  BreakpointsDTO d;
  d.enabled = set.enabled;
  for (const auto& b : set.rules) {
    d.rules.push_back({b.id.String(), b.enabled, b.match.method, b.match.host, b.match.path,
                       b.request, b.response});
  }
  return d;
}

namespace {

base::Result<BreakpointsDTO> Converted(base::Result<mocks::Breakpoints> set) {
  if (!set) return base::Fail(std::move(set).error());
  return ToDTO(*set);
}

}  // namespace

BreakpointService::BreakpointService(app::Runtime& runtime, Broadcaster& broadcaster)
    : runtime_(runtime), broadcaster_(broadcaster) {
  runtime_.Breakpoints().Subscribe([this](const std::optional<app::PausedExchange>& paused,
                                          const std::string& id) { Publish(paused, id); });
}

void BreakpointService::Bind(Binder& b) {
  VT_BIND(b, BreakpointService, DeleteRule);
  VT_BIND(b, BreakpointService, FromExchange);
  VT_BIND(b, BreakpointService, Pending);
  VT_BIND(b, BreakpointService, ReleaseAll);
  VT_BIND(b, BreakpointService, Resolve);
  VT_BIND(b, BreakpointService, Rules);
  VT_BIND(b, BreakpointService, SaveRule);
  VT_BIND(b, BreakpointService, SetEnabled);
}

void BreakpointService::Publish(const std::optional<app::PausedExchange>& paused,
                                const std::string& id) {
  if (paused) {
    broadcaster_.Emit("breakpoint:paused", ToJson(*paused));
    return;
  }
  json::Object o;
  o.emplace("id", id);
  broadcaster_.Emit("breakpoint:resolved", json::Value(std::move(o)));
}

base::Result<std::optional<BreakpointsDTO>> BreakpointService::Rules() {
  auto set = runtime_.Breakpoints().Rules();
  if (!set) {
    if (base::Is(set.error(), app::ErrNoWorkspace)) return std::optional<BreakpointsDTO>();
    return base::Fail(std::move(set).error());
  }
  return std::optional<BreakpointsDTO>(ToDTO(*set));
}

base::Result<BreakpointsDTO> BreakpointService::SaveRule(BreakpointDTO rule) {
  mocks::Breakpoint b;
  b.id = mocks::BreakpointID(std::move(rule.id));
  b.enabled = rule.enabled;
  b.match.method = std::move(rule.method);
  b.match.host = std::move(rule.host);
  b.match.path = std::move(rule.path);
  b.request = rule.request;
  b.response = rule.response;
  return Converted(runtime_.Breakpoints().SaveRule(std::move(b)));
}

base::Result<BreakpointsDTO> BreakpointService::DeleteRule(std::string id) {
  return Converted(runtime_.Breakpoints().DeleteRule(mocks::BreakpointID(std::move(id))));
}

base::Result<BreakpointsDTO> BreakpointService::SetEnabled(bool enabled) {
  return Converted(runtime_.Breakpoints().SetEnabled(enabled));
}

base::Result<BreakpointsDTO> BreakpointService::FromExchange(const base::Context& ctx,
                                                             std::string exchange_id) {
  VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
  VT_ASSIGN_OR_RETURN(auto detail, session->Exchanges()->Get(ctx, exchange_id));
  std::string path = detail.path.substr(0, detail.path.find('?'));
  if (path.empty()) path = "/";
  BreakpointDTO rule{"", true, detail.method, detail.host, path, true, true};
  return SaveRule(std::move(rule));
}

std::vector<app::PausedExchange> BreakpointService::Pending() {
  return runtime_.Breakpoints().Pending();
}

base::Status BreakpointService::Resolve(std::string id, app::PauseDecision decision) {
  return runtime_.Breakpoints().Resolve(id, decision);
}

void BreakpointService::ReleaseAll() { runtime_.Breakpoints().ReleaseAll(); }

}  // namespace vantrell::api
