// Environments: named sets of variables, and the resolver that replaces "{{name}}"
// placeholders in the texts of a request with their values (nested up to four levels) and
// with dynamic values asked of a hook.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace vantrell::domain::apiclient {

// Substitution never makes one text longer than this.
inline constexpr size_t kMaxResolvedText = 64u << 20;
inline const base::Error ErrResolvedTooLong =
    base::Error::Sentinel("подстановка переменных дала текст длиннее 64 МиБ");

struct Variable {
  std::string key;
  std::string value;  // may itself hold placeholders
  bool enabled = false;
  bool secret = false;  // kept out of the workspace file by the environments store
  friend bool operator==(const Variable&, const Variable&) = default;
};

struct Environment {
  std::string id;
  std::string name;
  std::vector<Variable> variables;

  // The name trimmed; identifiers, keys and values as they are.
  Environment Normalize() const;
  // The name rule of requests.
  base::Status Validate() const;
  friend bool operator==(const Environment&, const Environment&) = default;
};

// A value for a dynamic name such as "$uuid", or nothing.
using DynamicHook = std::function<std::optional<std::string>(std::string_view name)>;

struct Resolution {
  std::string text;
  std::vector<std::string> missing;  // sorted, without duplicates
  // Substitution would have passed kMaxResolvedText; `text` is then incomplete.
  bool too_long = false;
};

// Immutable once made; one resolver may serve several threads.
class Resolver {
 public:
  Resolver() = default;
  // Enabled variables with a non-blank key, under the trimmed key; a later one wins.
  Resolver(const std::vector<Variable>& variables, DynamicHook hook);

  Resolution Resolve(std::string_view text) const;
  // The same, taking `text`: one without placeholders is handed back as it is, not copied
  // (a body of megabytes).
  Resolution ResolveOwned(std::string&& text) const;

 private:
  struct Call;
  void Expand(std::string_view text, int level, Call& call) const;

  std::map<std::string, std::string, std::less<>> values_;
  DynamicHook hook_;
};

base::json::Value ToJson(const Environment& e);
// Every key ToJson of an environment may write.
const std::vector<std::string>& EnvironmentKeys();
base::Status FromJson(const base::json::Value& v, std::string_view path, Environment& out);

}  // namespace vantrell::domain::apiclient
