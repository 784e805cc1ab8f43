#include "internal/api/client_dto.h"

namespace vantrell::api {
namespace {

namespace apiclient = domain::apiclient;

json::Value PairJson(const apiclient::KeyValue& kv) {
  json::Object o;
  o.emplace("key", kv.key);
  o.emplace("value", kv.value);
  o.emplace("enabled", kv.enabled);
  o.emplace("description", kv.description);
  return o;
}

json::Value PairsJson(const std::vector<apiclient::KeyValue>& pairs) {
  json::Array a;
  a.reserve(pairs.size());
  for (const auto& kv : pairs) a.push_back(PairJson(kv));
  return a;
}

}  // namespace

json::Value ToJson(const RequestDTO& d) {
  const apiclient::Request& r = d.request;
  json::Object body;
  body.emplace("mode", r.body.mode);
  body.emplace("text", r.body.text);
  body.emplace("form", PairsJson(r.body.form));
  json::Object auth;
  auth.emplace("type", r.auth.type);
  auth.emplace("token", r.auth.token);
  auth.emplace("username", r.auth.username);
  auth.emplace("password", r.auth.password);
  auth.emplace("key", r.auth.key);
  auth.emplace("value", r.auth.value);
  auth.emplace("in", r.auth.in);
  json::Object settings;
  settings.emplace("timeoutMs", r.settings.timeout_ms);
  settings.emplace("followRedirects", r.settings.follow_redirects);
  settings.emplace("insecureTls", r.settings.insecure_tls);
  json::Object o;
  o.emplace("id", r.id);
  o.emplace("name", r.name);
  o.emplace("method", r.method);
  o.emplace("url", r.url);
  o.emplace("query", PairsJson(r.query));
  o.emplace("headers", PairsJson(r.headers));
  o.emplace("body", std::move(body));
  o.emplace("auth", std::move(auth));
  o.emplace("settings", std::move(settings));
  o.emplace("notes", r.notes);
  if (!d.withheld.empty()) o.emplace("withheld", d.withheld);
  return o;
}

// The records read as the files are: leniently, every key optional.
base::Status FromJson(const json::Value& v, std::string_view path, RequestDTO& out) {
  VT_RETURN_IF_ERROR(apiclient::FromJson(v, path, out.request));
  out.body_upload.clear();
  if (const json::Object* o = v.if_object()) {
    if (const json::Value* body = o->if_contains("body"); body && body->is_object()) {
      if (const json::Value* key = body->as_object().if_contains("upload"); key && key->is_string()) {
        out.body_upload = std::string(key->as_string());
      }
    }
  }
  return base::Ok();
}

json::Value ToJson(const EnvironmentDTO& d) {
  json::Array vars;
  for (const apiclient::Variable& v : d.environment.variables) {
    json::Object o;
    o.emplace("key", v.key);
    o.emplace("value", v.value);
    o.emplace("enabled", v.enabled);
    o.emplace("secret", v.secret);
    vars.push_back(std::move(o));
  }
  json::Object o;
  o.emplace("id", d.environment.id);
  o.emplace("name", d.environment.name);
  o.emplace("variables", std::move(vars));
  return o;
}

base::Status FromJson(const json::Value& v, std::string_view path, EnvironmentDTO& out) {
  return apiclient::FromJson(v, path, out.environment);
}

json::Value ToJson(const CollectionNodeDTO& d) {
  const apiclient::Node& n = d.node;
  json::Array children;
  for (const apiclient::Node& c : n.children) children.push_back(ToJson(CollectionNodeDTO{c}));
  json::Object o;
  o.emplace("id", n.id);
  o.emplace("kind", n.kind);
  o.emplace("name", n.name);
  o.emplace("path", n.path);
  o.emplace("method", n.method);
  o.emplace("url", n.url);
  o.emplace("children", std::move(children));
  if (!n.problem.empty()) o.emplace("problem", n.problem);
  return o;
}

std::vector<CollectionNodeDTO> ToCollectionNodeDTOs(std::vector<apiclient::Node> nodes) {
  std::vector<CollectionNodeDTO> out;
  out.reserve(nodes.size());
  for (apiclient::Node& n : nodes) out.push_back({std::move(n)});
  return out;
}

json::Value ToJson(const SendResultDTO& d) {
  json::Object o;
  o.emplace("exchange", ToJson(d.exchange));
  o.emplace("missing", ToJson(d.missing));
  return o;
}

json::Value ToJson(const BranchImportDTO& d) {
  json::Object o;
  o.emplace("folderPath", d.folder_path);
  o.emplace("created", d.created);
  if (!d.withheld.empty()) o.emplace("withheld", d.withheld);
  return o;
}

json::Value ToJson(const CurlDTO& d) {
  json::Object o;
  o.emplace("command", d.command);
  o.emplace("warnings", ToJson(d.warnings));
  return o;
}

json::Value ToJson(const CurlImportDTO& d) {
  json::Object o;
  o.emplace("request", ToJson(d.request));
  o.emplace("warnings", ToJson(d.warnings));
  return o;
}

}  // namespace vantrell::api
