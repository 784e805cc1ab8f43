#include "internal/platform/storage/vault/rule_files.h"

#include <unistd.h>

#include <cerrno>

#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/platform/storage/vault/files.h"
#include "internal/platform/storage/vault/mock_body.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace json = base::json;
using domain::mocks::BodyChange;
using domain::mocks::BodyMode;
using domain::mocks::Header;
using domain::mocks::Rule;

base::Status DecodeHeaders(const json::ObjectReader& response, std::vector<Header>* out) {
  VT_ASSIGN_OR_RETURN(std::vector<const json::Value*> items, response.Array("headers"));
  out->clear();
  for (size_t i = 0; i < items.size(); ++i) {
    VT_ASSIGN_OR_RETURN(
        json::ObjectReader h,
        json::ObjectReader::Of(*items[i], fmt::format("{}[{}]", response.KeyPath("headers"), i)));
    Header header;
    VT_RETURN_IF_ERROR(h.Read("name", header.name));
    VT_RETURN_IF_ERROR(h.Read("value", header.value));
    out->push_back(std::move(header));
  }
  return base::Ok();
}

// The inline body of the older file form, or "" when there is none or it does not decode.
std::string LegacyBody(const json::Value& v) {
  auto r = json::ObjectReader::Of(v);
  if (!r) return "";
  auto response = r->Object("response");
  if (!response) return "";
  std::string body;
  if (!response->Read("body", body)) return "";
  return body;
}

}  // namespace

const std::vector<std::string>& RuleFileKeys() {
  // "response.body" is the older form's inline body, which a conversion drops; the headers
  // are matched by their name when a file is rewritten.
  static const std::vector<std::string> keys = {"id",
                                                "name",
                                                "enabled",
                                                "match",
                                                "match.method",
                                                "match.host",
                                                "match.path",
                                                "response",
                                                "response.status",
                                                "response.headers",
                                                "response.headers[name]",
                                                "response.headers[].name",
                                                "response.headers[].value",
                                                "response.delayMs",
                                                "response.bodyFile",
                                                "response.body"};
  return keys;
}

json::Value EncodeRuleFile(const Rule& rule) {
  json::Object match;
  match["method"] = rule.match.method;
  match["host"] = rule.match.host;
  match["path"] = rule.match.path;
  json::Array headers;
  for (const Header& h : rule.response.headers) {
    json::Object o;
    o["name"] = h.name;
    o["value"] = h.value;
    headers.push_back(std::move(o));
  }
  json::Object response;
  response["status"] = rule.response.status;
  response["headers"] = std::move(headers);
  response["delayMs"] = rule.response.delay_ms;
  if (!rule.response.body_file.empty()) response["bodyFile"] = rule.response.body_file;
  json::Object o;
  o["id"] = rule.id.String();
  o["name"] = rule.name;
  o["enabled"] = rule.enabled;
  o["match"] = std::move(match);
  o["response"] = std::move(response);
  return o;
}

base::Status DecodeRuleFile(const json::Value& v, Rule* out) {
  *out = Rule{};
  VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(v));
  std::string id;
  VT_RETURN_IF_ERROR(r.Read("id", id));
  out->id = domain::mocks::ID(std::move(id));
  VT_RETURN_IF_ERROR(r.Read("name", out->name));
  VT_RETURN_IF_ERROR(r.Read("enabled", out->enabled));
  VT_ASSIGN_OR_RETURN(json::ObjectReader m, r.Object("match"));
  VT_RETURN_IF_ERROR(m.Read("method", out->match.method));
  VT_RETURN_IF_ERROR(m.Read("host", out->match.host));
  VT_RETURN_IF_ERROR(m.Read("path", out->match.path));
  VT_ASSIGN_OR_RETURN(json::ObjectReader resp, r.Object("response"));
  VT_RETURN_IF_ERROR(resp.Read("status", out->response.status));
  VT_RETURN_IF_ERROR(DecodeHeaders(resp, &out->response.headers));
  VT_RETURN_IF_ERROR(resp.Read("delayMs", out->response.delay_ms));
  VT_RETURN_IF_ERROR(resp.Read("bodyFile", out->response.body_file));
  return base::Ok();
}

base::Result<Rule> ReadRuleFile(std::string_view path, std::string_view suffix) {
  VT_ASSIGN_OR_RETURN(std::string data, safefs::ReadFile(path, kMaxJSONFile));
  base::Result<json::Value> v = json::Parse(data);
  Rule rule;
  base::Status decoded = v ? DecodeRuleFile(*v, &rule) : base::Fail(v.error());
  if (!decoded) {
    return base::Fail(base::Wrapf(decoded.error(), "разобрать {}", base::BaseName(path)));
  }
  const std::string folder = base::DirName(path);
  rule.response.body_file = ResolveBody(folder, rule.response.body_file);
  if (std::string legacy = LegacyBody(*v); !legacy.empty() && rule.response.body_file.empty()) {
    BodyChange change;
    change.mode = BodyMode::kBytes;
    change.content = std::move(legacy);
    return WriteRuleFile(path, path, suffix, rule, change);
  }
  return rule;
}

base::Result<std::string> ReadStoredBody(std::string_view path) {
  std::string stored;
  VT_RETURN_IF_ERROR(ReadJSON(path, [&stored](const json::Value& v) -> base::Status {
    VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(v));
    VT_ASSIGN_OR_RETURN(json::ObjectReader resp, r.Object("response"));
    return resp.Read("bodyFile", stored);
  }));
  return ResolveBody(base::DirName(path), stored);
}

base::Result<Rule> WriteRuleFile(std::string_view previous, std::string_view target,
                                 std::string_view suffix, const Rule& rule,
                                 const BodyChange& change) {
  std::string current;
  if (!previous.empty()) {
    if (auto stored = ReadStoredBody(previous)) current = std::move(*stored);
  }
  // A copied rule (a duplicate) names a body file of another rule file: it gets its own copy.
  BodyChange effective = change;
  if (change.mode == BodyMode::kKeep && !rule.response.body_file.empty() && current.empty()) {
    effective.mode = BodyMode::kCopy;
    effective.source = rule.response.body_file;
  }
  const std::string folder = base::DirName(target);
  VT_ASSIGN_OR_RETURN(std::string name, WriteBody(folder, BodyBase(target, suffix), current,
                                                  rule.response.ContentType(), effective));
  Rule stored = rule;
  stored.response.body_file = name;
  VT_RETURN_IF_ERROR(RewriteJSON(target, EncodeRuleFile(stored), RuleFileKeys(), previous));
  if (!previous.empty() && previous != target) {
    std::string p(previous);
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
      return base::Fail(base::Wrap("удалить прежний файл", base::PathError("remove", p, errno)));
    }
  }
  stored.response.body_file = ResolveBody(folder, name);
  return stored;
}

base::Status DeleteRuleFile(std::string_view path, std::string_view suffix) {
  std::string body;
  if (auto stored = ReadStoredBody(path)) body = std::move(*stored);
  std::string p(path);
  if (::unlink(p.c_str()) != 0) {
    return base::Fail(
        base::Wrapf(base::PathError("remove", p, errno), "удалить {}", BodyBase(path, suffix)));
  }
  return RemoveBody(body);
}

}  // namespace vantrell::platform::storage::vault
