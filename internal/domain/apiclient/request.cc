#include "internal/domain/apiclient/request.h"

#include <fmt/format.h>

#include <algorithm>

#include "internal/base/names.h"
#include "internal/base/text.h"

namespace vantrell::domain::apiclient {

namespace json = base::json;

const base::Error ErrNameTooLong =
    base::Error::Sentinel(fmt::format("имя длиннее {} символов", kMaxNameLength));

Request Request::Normalize() const& {
  Request r = *this;
  return std::move(r).Normalize();
}

Request Request::Normalize() && {
  Request r = std::move(*this);
  r.name = std::string(base::TrimSpace(r.name));
  r.method = base::ToUpper(base::TrimSpace(r.method));
  if (r.method.empty()) r.method = "GET";
  r.url = std::string(base::TrimSpace(r.url));
  if (r.body.mode.empty()) r.body.mode = kBodyNone;
  if (r.auth.type.empty()) r.auth.type = kAuthNone;
  if (r.settings.timeout_ms <= 0) r.settings.timeout_ms = kDefaultTimeoutMs;
  return r;
}

bool Request::IsNormal() const {
  return base::TrimSpace(name).size() == name.size() && !method.empty() &&
         base::ToUpper(method) == method && base::TrimSpace(method).size() == method.size() &&
         base::TrimSpace(url).size() == url.size() && !body.mode.empty() && !auth.type.empty() &&
         settings.timeout_ms > 0;
}

base::Status Request::Validate() const {
  VT_RETURN_IF_ERROR(ValidateName(name));
  if (!IsMethod(method)) return base::Fail(ErrBadMethod);
  return base::Ok();
}

base::Status Request::ValidateForSending() const {
  if (!IsMethod(method)) return base::Fail(ErrBadMethod);
  if (base::TrimSpace(url).empty()) return base::Fail(ErrNoURL);
  return base::Ok();
}

base::Status ValidateName(std::string_view name) {
  std::string_view trimmed = base::TrimSpace(name);
  if (trimmed.empty()) return base::Fail(ErrNameEmpty);
  if (base::RuneCount(trimmed) > kMaxNameLength) return base::Fail(ErrNameTooLong);
  return base::CheckNameCharacters(trimmed);
}

bool IsMethod(std::string_view method) {
  const std::string upper = base::ToUpper(method);
  return std::find(kMethods.begin(), kMethods.end(), upper) != kMethods.end();
}

std::vector<KeyValue> EnabledPairs(const std::vector<KeyValue>& pairs) {
  std::vector<KeyValue> out;
  for (const KeyValue& kv : pairs) {
    if (kv.enabled && !base::TrimSpace(kv.key).empty()) out.push_back(kv);
  }
  return out;
}

namespace {

void PutIfNotEmpty(json::Object& o, std::string_view key, const std::string& value) {
  if (!value.empty()) o.emplace(key, value);
}

json::Array PairsToJson(const std::vector<KeyValue>& pairs) {
  json::Array a;
  for (const KeyValue& kv : pairs) a.push_back(ToJson(kv));
  return a;
}

base::Status PairsFromJson(const json::ObjectReader& r, std::string_view key,
                           std::vector<KeyValue>& out) {
  VT_ASSIGN_OR_RETURN(std::vector<const json::Value*> items, r.Array(key));
  out.clear();
  for (size_t i = 0; i < items.size(); ++i) {
    KeyValue kv;
    VT_RETURN_IF_ERROR(FromJson(*items[i], fmt::format("{}[{}]", r.KeyPath(key), i), kv));
    out.push_back(std::move(kv));
  }
  return base::Ok();
}

}  // namespace

json::Value ToJson(const KeyValue& kv) {
  json::Object o;
  o.emplace("key", kv.key);
  o.emplace("value", kv.value);
  o.emplace("enabled", kv.enabled);
  PutIfNotEmpty(o, "description", kv.description);
  return o;
}

const std::vector<std::string>& RequestKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k = {"id", "name", "method", "url"};
    // The pairs of "query", "headers" and "body.form": arrays whose elements a rewrite matches
    // by their "key".
    auto pairs = [&k](const std::string& name) {
      for (const char* s : {"", "[key]", "[].key", "[].value", "[].enabled", "[].description"}) {
        k.push_back(name + s);
      }
    };
    pairs("query");
    pairs("headers");
    k.insert(k.end(), {"body", "body.mode", "body.text"});
    pairs("body.form");
    k.insert(k.end(), {"auth", "auth.type", "auth.token", "auth.username", "auth.password",
                       "auth.key", "auth.value", "auth.in", "settings", "settings.timeoutMs",
                       "settings.followRedirects", "settings.insecureTls", "notes"});
    return k;
  }();
  return keys;
}

json::Value ToJson(const Request& r) {
  json::Object o;
  o.emplace("id", r.id);
  o.emplace("name", r.name);
  o.emplace("method", r.method);
  o.emplace("url", r.url);
  o.emplace("query", PairsToJson(r.query));
  o.emplace("headers", PairsToJson(r.headers));
  json::Object body;
  body.emplace("mode", r.body.mode);
  PutIfNotEmpty(body, "text", r.body.text);
  if (!r.body.form.empty()) body.emplace("form", PairsToJson(r.body.form));
  o.emplace("body", std::move(body));
  json::Object auth;
  auth.emplace("type", r.auth.type);
  PutIfNotEmpty(auth, "token", r.auth.token);
  PutIfNotEmpty(auth, "username", r.auth.username);
  PutIfNotEmpty(auth, "password", r.auth.password);
  PutIfNotEmpty(auth, "key", r.auth.key);
  PutIfNotEmpty(auth, "value", r.auth.value);
  PutIfNotEmpty(auth, "in", r.auth.in);
  o.emplace("auth", std::move(auth));
  json::Object settings;
  settings.emplace("timeoutMs", r.settings.timeout_ms);
  settings.emplace("followRedirects", r.settings.follow_redirects);
  settings.emplace("insecureTls", r.settings.insecure_tls);
  o.emplace("settings", std::move(settings));
  PutIfNotEmpty(o, "notes", r.notes);
  return o;
}

base::Status FromJson(const json::Value& v, std::string_view path, KeyValue& out) {
  VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(v, std::string(path)));
  VT_RETURN_IF_ERROR(r.Read("key", out.key));
  VT_RETURN_IF_ERROR(r.Read("value", out.value));
  VT_RETURN_IF_ERROR(r.Read("enabled", out.enabled));
  VT_RETURN_IF_ERROR(r.Read("description", out.description));
  return base::Ok();
}

base::Status FromJson(const json::Value& v, std::string_view path, Request& out) {
  VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(v, std::string(path)));
  VT_RETURN_IF_ERROR(r.Read("id", out.id));
  VT_RETURN_IF_ERROR(r.Read("name", out.name));
  VT_RETURN_IF_ERROR(r.Read("method", out.method));
  VT_RETURN_IF_ERROR(r.Read("url", out.url));
  VT_RETURN_IF_ERROR(PairsFromJson(r, "query", out.query));
  VT_RETURN_IF_ERROR(PairsFromJson(r, "headers", out.headers));
  VT_ASSIGN_OR_RETURN(json::ObjectReader body, r.Object("body"));
  VT_RETURN_IF_ERROR(body.Read("mode", out.body.mode));
  VT_RETURN_IF_ERROR(body.Read("text", out.body.text));
  VT_RETURN_IF_ERROR(PairsFromJson(body, "form", out.body.form));
  VT_ASSIGN_OR_RETURN(json::ObjectReader auth, r.Object("auth"));
  VT_RETURN_IF_ERROR(auth.Read("type", out.auth.type));
  VT_RETURN_IF_ERROR(auth.Read("token", out.auth.token));
  VT_RETURN_IF_ERROR(auth.Read("username", out.auth.username));
  VT_RETURN_IF_ERROR(auth.Read("password", out.auth.password));
  VT_RETURN_IF_ERROR(auth.Read("key", out.auth.key));
  VT_RETURN_IF_ERROR(auth.Read("value", out.auth.value));
  VT_RETURN_IF_ERROR(auth.Read("in", out.auth.in));
  VT_ASSIGN_OR_RETURN(json::ObjectReader settings, r.Object("settings"));
  VT_RETURN_IF_ERROR(settings.Read("timeoutMs", out.settings.timeout_ms));
  VT_RETURN_IF_ERROR(settings.Read("followRedirects", out.settings.follow_redirects));
  VT_RETURN_IF_ERROR(settings.Read("insecureTls", out.settings.insecure_tls));
  VT_RETURN_IF_ERROR(r.Read("notes", out.notes));
  return base::Ok();
}

}  // namespace vantrell::domain::apiclient
