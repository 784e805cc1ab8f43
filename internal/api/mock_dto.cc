#include "internal/api/mock_dto.h"

#include "internal/app/mock_bodies.h"
#include "internal/base/crypto.h"

namespace vantrell::api {

namespace mocks = domain::mocks;

json::Value ToJson(const MockHeaderDTO& d) {
  json::Object o;
  o.emplace("name", d.name);
  o.emplace("value", d.value);
  return o;
}

json::Value ToJson(const MockBodyDTO& d) {
  json::Object o;
  o.emplace("mode", d.mode);
  o.emplace("text", d.text);
  o.emplace("fileName", d.file_name);
  o.emplace("size", d.size);
  o.emplace("contentType", d.content_type);
  o.emplace("missing", d.missing);
  o.emplace("source", d.source);
  return o;
}

json::Value ToJson(const MockDTO& d) {
  json::Object o;
  o.emplace("id", d.id);
  o.emplace("name", d.name);
  o.emplace("enabled", d.enabled);
  o.emplace("method", d.method);
  o.emplace("host", d.host);
  o.emplace("path", d.path);
  o.emplace("folder", d.folder);
  o.emplace("status", d.status);
  o.emplace("headers", ToJson(d.headers));
  o.emplace("body", ToJson(d.body));
  o.emplace("delayMs", d.delay_ms);
  return o;
}

base::Status FromJson(const json::Value& v, std::string_view path, MockHeaderDTO& out) {
  VT_ASSIGN_OR_RETURN(auto r, json::ObjectReader::Of(v, std::string(path)));
  VT_RETURN_IF_ERROR(r.Read("name", out.name));
  VT_RETURN_IF_ERROR(r.Read("value", out.value));
  return base::Ok();
}

base::Status FromJson(const json::Value& v, std::string_view path, MockBodyDTO& out) {
  VT_ASSIGN_OR_RETURN(auto r, json::ObjectReader::Of(v, std::string(path)));
  VT_RETURN_IF_ERROR(r.Read("mode", out.mode));
  VT_RETURN_IF_ERROR(r.Read("text", out.text));
  VT_RETURN_IF_ERROR(r.Read("fileName", out.file_name));
  VT_RETURN_IF_ERROR(r.Read("size", out.size));
  VT_RETURN_IF_ERROR(r.Read("contentType", out.content_type));
  VT_RETURN_IF_ERROR(r.Read("missing", out.missing));
  VT_RETURN_IF_ERROR(r.Read("source", out.source));
  return base::Ok();
}

base::Status FromJson(const json::Value& v, std::string_view path, MockDTO& out) {
  VT_ASSIGN_OR_RETURN(auto r, json::ObjectReader::Of(v, std::string(path)));
  VT_RETURN_IF_ERROR(r.Read("id", out.id));
  VT_RETURN_IF_ERROR(r.Read("name", out.name));
  VT_RETURN_IF_ERROR(r.Read("enabled", out.enabled));
  VT_RETURN_IF_ERROR(r.Read("method", out.method));
  VT_RETURN_IF_ERROR(r.Read("host", out.host));
  VT_RETURN_IF_ERROR(r.Read("path", out.path));
  VT_RETURN_IF_ERROR(r.Read("folder", out.folder));
  VT_RETURN_IF_ERROR(r.Read("status", out.status));
  VT_RETURN_IF_ERROR(ReadField(r, "headers", out.headers));
  VT_RETURN_IF_ERROR(ReadField(r, "body", out.body));
  VT_RETURN_IF_ERROR(r.Read("delayMs", out.delay_ms));
  return base::Ok();
}

MockBodyDTO ToMockBodyDTO(const std::string& body_path) {
  app::DescribedBody described = app::DescribeBody(body_path);
  MockBodyDTO d;
  d.mode = "file";
  d.file_name = described.info.name;
  d.size = described.info.size;
  d.content_type = described.info.content_type;
  d.missing = !described.present;
  if (body_path.empty() || described.info.is_text) {
    d.mode = "text";
    d.text = std::move(described.info.text);
  }
  return d;
}

MockDTO ToMockDTO(const mocks::Rule& rule) {
  MockDTO d;
  d.id = rule.id.String();
  d.name = rule.name;
  d.enabled = rule.enabled;
  d.method = rule.match.method;
  d.host = rule.match.host;
  d.path = rule.match.path;
  d.status = rule.response.status;
  for (const mocks::Header& h : rule.response.headers) d.headers.push_back({h.name, h.value});
  d.body = ToMockBodyDTO(rule.response.body_file);
  d.delay_ms = rule.response.delay_ms;
  return d;
}

mocks::Rule RuleFromDTO(const MockDTO& d) {
  mocks::Rule rule;
  rule.id = mocks::ID(d.id.empty() ? base::NewUuid() : d.id);
  rule.name = d.name;
  rule.enabled = d.enabled;
  rule.match = {d.method, d.host, d.path};
  rule.response.status = d.status;
  for (const MockHeaderDTO& h : d.headers) rule.response.headers.push_back({h.name, h.value});
  rule.response.delay_ms = d.delay_ms;
  return rule;
}

base::Result<mocks::BodyChange> BodyChangeFrom(const MockBodyDTO& body, const FileGrants& grants) {
  mocks::BodyChange change;
  if (body.mode == "file") {
    if (!body.source.empty()) {
      VT_ASSIGN_OR_RETURN(change.source, grants.Resolve(body.source));
      change.mode = mocks::BodyMode::kCopy;
    } else if (!body.file_name.empty()) {
      change.mode = mocks::BodyMode::kKeep;
    } else {
      change.mode = mocks::BodyMode::kRemove;
    }
    return change;
  }
  if (body.text.empty()) {
    change.mode = mocks::BodyMode::kRemove;
  } else {
    change.mode = mocks::BodyMode::kBytes;
    change.content = body.text;
  }
  return change;
}

MockDTO NewMockDTO(std::string name) {
  domain::mocks::Rule rule;
  rule.id = domain::mocks::ID(base::NewUuid());
  rule.name = std::move(name);
  rule.enabled = true;
  rule.match.path = "/";
  rule.response.status = 200;
  rule.response.headers = {{"Content-Type", "application/json"}};
  MockDTO d = ToMockDTO(rule);
  d.body.text = "{}";
  return d;
}

}  // namespace vantrell::api
