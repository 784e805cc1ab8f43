#include "internal/app/traffic_credentials.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "internal/app/session.h"
#include "internal/base/text.h"
#include "internal/domain/apiclient/store.h"

namespace vantrell::app {

namespace apiclient = domain::apiclient;

namespace {

constexpr std::array<std::string_view, 6> kCredentialHeaders = {
    "Authorization", "Proxy-Authorization", "Cookie", "X-Api-Key", "Api-Key", "X-Auth-Token"};

// "X-Api-Key" as the variable "x_api_key".
std::string VariableKey(std::string_view header) {
  std::string key;
  for (char c : header) {
    key.push_back(c == '-' ? '_' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return key;
}

std::string JoinNames(const std::set<std::string>& names, std::string_view before = "",
                      std::string_view after = "") {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += before;
    out += n;
    out += after;
  }
  return out;
}

}  // namespace

bool IsCredentialHeader(std::string_view name) {
  const std::string_view trimmed = base::TrimSpace(name);
  return std::any_of(kCredentialHeaders.begin(), kCredentialHeaders.end(),
                     [trimmed](std::string_view h) { return base::AsciiEqualFold(h, trimmed); });
}

base::Result<std::string> WithholdCredentials(const base::Context& ctx, const Session& session,
                                              const std::vector<apiclient::Request*>& requests) {
  std::set<std::string> headers;
  for (const apiclient::Request* r : requests) {
    for (const apiclient::KeyValue& h : r->headers) {
      if (IsCredentialHeader(h.key)) headers.insert(std::string(base::TrimSpace(h.key)));
    }
  }
  if (headers.empty()) return std::string();

  std::optional<apiclient::Environment> env;
  if (const std::string id = session.ActiveEnvironment(); !id.empty()) {
    base::Result<apiclient::Environment> got = session.Stores().environments->Get(ctx, id);
    if (got) {
      env = std::move(*got);
    } else if (!base::Is(got.error(), apiclient::ErrEnvironmentNotFound)) {
      return base::Fail(got.error());
    }
  }
  if (!env) {
    for (apiclient::Request* r : requests) {
      std::erase_if(r->headers,
                    [](const apiclient::KeyValue& h) { return IsCredentialHeader(h.key); });
    }
    return fmt::format(
        "Заголовки {} не перенесены: это учётные данные, а файлы пространства попадают в git. "
        "Выберите активное окружение, и они сохранятся в нём секретными переменными",
        JoinNames(headers));
  }

  // One variable per value: a value the environment already keeps as a secret is reused,
  // a new one gets the header's name, numbered past the keys already taken.
  std::set<std::string> used;
  bool changed = false;
  for (apiclient::Request* r : requests) {
    for (apiclient::KeyValue& h : r->headers) {
      if (!IsCredentialHeader(h.key)) continue;
      auto same = std::find_if(env->variables.begin(), env->variables.end(),
                               [&h](const apiclient::Variable& v) {
                                 return v.secret && v.enabled && v.value == h.value;
                               });
      std::string key;
      if (same != env->variables.end()) {
        key = std::string(base::TrimSpace(same->key));
      } else {
        const std::string stem = VariableKey(base::TrimSpace(h.key));
        key = stem;
        for (int n = 2; std::any_of(
                 env->variables.begin(), env->variables.end(),
                 [&key](const apiclient::Variable& v) { return base::TrimSpace(v.key) == key; });
             ++n) {
          key = fmt::format("{}_{}", stem, n);
        }
        env->variables.push_back({key, h.value, true, true});
        changed = true;
      }
      h.value = "{{" + key + "}}";
      used.insert(key);
    }
  }
  if (changed) VT_RETURN_IF_ERROR(session.Stores().environments->Save(ctx, *env));
  return fmt::format(
      "Значения заголовков {} сохранены секретными переменными окружения «{}» ({}): это "
      "учётные данные, а файлы пространства попадают в git; секреты хранятся только на этом "
      "компьютере",
      JoinNames(headers), env->name, JoinNames(used, "{{", "}}"));
}

}  // namespace vantrell::app
