#include "internal/domain/apiclient/environment.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <set>

#include "internal/base/text.h"
#include "internal/domain/apiclient/request.h"

namespace vantrell::domain::apiclient {

namespace json = base::json;

namespace {

constexpr int kMaxLevel = 4;

const RE2& Placeholder() {
  static const RE2 re(R"(\{\{\s*([\w.$-]+)\s*\}\})");
  return re;
}

}  // namespace

Environment Environment::Normalize() const {
  Environment e = *this;
  e.name = std::string(base::TrimSpace(name));
  return e;
}

base::Status Environment::Validate() const { return ValidateName(name); }

Resolver::Resolver(const std::vector<Variable>& variables, DynamicHook hook)
    : hook_(std::move(hook)) {
  for (const Variable& v : variables) {
    std::string_view key = base::TrimSpace(v.key);
    if (v.enabled && !key.empty()) values_[std::string(key)] = v.value;
  }
}

struct Resolver::Call {
  std::string out;
  std::set<std::string> missing;
  bool too_long = false;

  void Append(std::string_view piece) {
    if (too_long) return;
    if (out.size() + piece.size() > kMaxResolvedText) {
      too_long = true;
      return;
    }
    out.append(piece);
  }
};

// Appends `text` with its placeholders replaced to the call's output. Values of variables
// are expanded in place, so no level holds more than the final text.
void Resolver::Expand(std::string_view text, int level, Call& call) const {
  if (level > kMaxLevel || text.find("{{") == std::string_view::npos) {
    call.Append(text);
    return;
  }
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match[2];
  size_t pos = 0;
  while (!call.too_long && pos <= text.size() &&
         Placeholder().Match(input, pos, text.size(), RE2::UNANCHORED, match, 2)) {
    const size_t start = static_cast<size_t>(match[0].data() - text.data());
    call.Append(text.substr(pos, start - pos));
    const std::string_view name(match[1].data(), match[1].size());
    if (auto it = values_.find(name); it != values_.end()) {
      Expand(it->second, level + 1, call);
    } else if (std::optional<std::string> dynamic =
                   hook_ && name.starts_with('$') ? hook_(name) : std::nullopt) {
      call.Append(*dynamic);
    } else {
      call.missing.emplace(name);
      call.Append(std::string_view(match[0].data(), match[0].size()));
    }
    pos = start + match[0].size();
  }
  if (pos < text.size()) call.Append(text.substr(pos));
}

Resolution Resolver::Resolve(std::string_view text) const {
  Call call;
  Expand(text, 0, call);
  return Resolution{std::move(call.out), {call.missing.begin(), call.missing.end()}, call.too_long};
}

Resolution Resolver::ResolveOwned(std::string&& text) const {
  if (text.find("{{") != std::string::npos) return Resolve(std::string_view(text));
  if (text.size() > kMaxResolvedText) return Resolution{{}, {}, true};
  return Resolution{std::move(text), {}, false};
}

const std::vector<std::string>& EnvironmentKeys() {
  // The variables are matched by their "key" when a file is rewritten.
  static const std::vector<std::string> keys = {"id",
                                                "name",
                                                "variables",
                                                "variables[key]",
                                                "variables[].key",
                                                "variables[].value",
                                                "variables[].enabled",
                                                "variables[].secret"};
  return keys;
}

json::Value ToJson(const Environment& e) {
  json::Object o;
  o.emplace("id", e.id);
  o.emplace("name", e.name);
  json::Array vars;
  for (const Variable& v : e.variables) {
    json::Object vo;
    vo.emplace("key", v.key);
    vo.emplace("value", v.value);
    vo.emplace("enabled", v.enabled);
    if (v.secret) vo.emplace("secret", true);
    vars.push_back(std::move(vo));
  }
  o.emplace("variables", std::move(vars));
  return o;
}

base::Status FromJson(const json::Value& v, std::string_view path, Environment& out) {
  VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(v, std::string(path)));
  VT_RETURN_IF_ERROR(r.Read("id", out.id));
  VT_RETURN_IF_ERROR(r.Read("name", out.name));
  VT_ASSIGN_OR_RETURN(std::vector<const json::Value*> items, r.Array("variables"));
  out.variables.clear();
  for (size_t i = 0; i < items.size(); ++i) {
    VT_ASSIGN_OR_RETURN(
        json::ObjectReader vr,
        json::ObjectReader::Of(*items[i], fmt::format("{}[{}]", r.KeyPath("variables"), i)));
    Variable var;
    VT_RETURN_IF_ERROR(vr.Read("key", var.key));
    VT_RETURN_IF_ERROR(vr.Read("value", var.value));
    VT_RETURN_IF_ERROR(vr.Read("enabled", var.enabled));
    VT_RETURN_IF_ERROR(vr.Read("secret", var.secret));
    out.variables.push_back(std::move(var));
  }
  return base::Ok();
}

}  // namespace vantrell::domain::apiclient
