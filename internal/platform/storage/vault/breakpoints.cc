#include "internal/platform/storage/vault/breakpoints.h"

#include "internal/platform/storage/vault/files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace json = base::json;
using domain::mocks::Breakpoint;
using domain::mocks::Breakpoints;

base::Status DecodeRule(const json::Value& v, std::string path, Breakpoint* out) {
  VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(v, std::move(path)));
  std::string id;
  VT_RETURN_IF_ERROR(r.Read("id", id));
  out->id = domain::mocks::BreakpointID(std::move(id));
  VT_RETURN_IF_ERROR(r.Read("enabled", out->enabled));
  VT_ASSIGN_OR_RETURN(json::ObjectReader m, r.Object("match"));
  VT_RETURN_IF_ERROR(m.Read("method", out->match.method));
  VT_RETURN_IF_ERROR(m.Read("host", out->match.host));
  VT_RETURN_IF_ERROR(m.Read("path", out->match.path));
  VT_RETURN_IF_ERROR(r.Read("request", out->request));
  VT_RETURN_IF_ERROR(r.Read("response", out->response));
  return base::Ok();
}

base::Status Decode(const json::Value& v, Breakpoints* out) {
  VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(v));
  VT_RETURN_IF_ERROR(r.Read("enabled", out->enabled));
  VT_ASSIGN_OR_RETURN(std::vector<const json::Value*> items, r.Array("rules"));
  for (size_t i = 0; i < items.size(); ++i) {
    Breakpoint b;
    VT_RETURN_IF_ERROR(DecodeRule(*items[i], fmt::format("rules[{}]", i), &b));
    out->rules.push_back(std::move(b));
  }
  return base::Ok();
}

}  // namespace

base::Status ReadBreakpointsFile(std::string_view path, Breakpoints* out) {
  *out = Breakpoints{};
  Breakpoints read;
  base::Status st = ReadJSON(path, [&](const json::Value& v) { return Decode(v, &read); });
  if (!st) return st;
  out->enabled = read.enabled;
  for (const Breakpoint& raw : read.rules) {
    Breakpoint b = raw.Normalize();
    if (b.id.Empty() || !b.Validate()) continue;
    out->rules.push_back(std::move(b));
  }
  return base::Ok();
}

json::Value EncodeBreakpoints(const Breakpoints& set) {
  json::Array rules;
  rules.reserve(set.rules.size());
  for (const Breakpoint& b : set.rules) {
    json::Object match;
    match["method"] = b.match.method;
    match["host"] = b.match.host;
    match["path"] = b.match.path;
    json::Object rule;
    rule["id"] = b.id.String();
    rule["enabled"] = b.enabled;
    rule["match"] = std::move(match);
    rule["request"] = b.request;
    rule["response"] = b.response;
    rules.push_back(std::move(rule));
  }
  json::Object o;
  o["enabled"] = set.enabled;
  o["rules"] = std::move(rules);
  return o;
}

}  // namespace vantrell::platform::storage::vault
