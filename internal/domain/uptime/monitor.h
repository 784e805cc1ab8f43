// A monitor: the settings of one uptime check and the conditions that judge each answer,
// with their normalisation, validation and file form. Pure computation, no input or output.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/domain/traffic/exchange.h"

namespace vantrell::domain::uptime {

using MonitorID = std::string;

inline const base::Error ErrNoName = base::Error::Sentinel("у монитора должно быть имя");
inline const base::Error ErrNameTooLong = base::Error::Sentinel("имя монитора слишком длинное");
// A name goes into alert titles and the tray: control characters (a NUL, a line break) are
// refused.
inline const base::Error ErrNameControl =
    base::Error::Sentinel("имя монитора содержит управляющие символы");
inline constexpr size_t kMaxNameLength = 120;

// Assertion kinds and operators as the files spell them.
inline constexpr std::string_view kKindStatus = "status";
inline constexpr std::string_view kKindBody = "body";
inline constexpr std::string_view kKindHeader = "header";
inline constexpr std::string_view kKindJSON = "json";
inline constexpr std::string_view kOpContains = "contains";
inline constexpr std::string_view kOpNotContains = "notContains";
inline constexpr std::string_view kOpEquals = "equals";
inline constexpr std::string_view kOpNotEquals = "notEquals";
inline constexpr std::string_view kOpExists = "exists";
inline constexpr std::string_view kOpNotExists = "notExists";
inline constexpr std::string_view kOpGreater = "greater";
inline constexpr std::string_view kOpLess = "less";

// Durations of the phases of one check, as the exchange records them.
using Timing = traffic::Timing;

// What one check saw.
struct Observation {
  base::Time at;
  std::string failure;  // the check failed before its answer could be judged
  int status_code = 0;
  std::map<std::string, std::vector<std::string>> headers;  // canonical names
  std::string body;
  Timing timing;
  base::Time certificate_expires;  // zero when not available
};

struct Assertion {
  std::string kind;
  std::string target;
  std::string op;  // "operator" in the file
  std::string value;

  Assertion Normalize() const;
  base::Status Validate() const;
  // (passed, message); the message is empty when passed.
  std::pair<bool, std::string> Check(const Observation& o) const;

  friend bool operator==(const Assertion&, const Assertion&) = default;
};

struct Monitor {
  MonitorID id;
  std::string name;
  std::string environment_id;
  int64_t interval_seconds = 0;
  int64_t retries = 0;
  int64_t retry_interval_seconds = 0;
  int64_t slow_ms = 0;
  int64_t certificate_days = 0;
  std::vector<Assertion> assertions;
  bool paused = false;

  Monitor Normalize() const;
  base::Status Validate() const;
  // The retry interval while "pending", the interval for every other status.
  int64_t NextDelaySeconds(std::string_view status) const;

  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// The trimmed name is not empty and holds at most 120 code points. Also the rule of monitor
// folder names.
base::Status ValidateName(std::string_view name);

// The monitor's keys in file order, empty optional keys left out, into `out`.
void PutJson(const Monitor& m, base::json::Object& out);
base::json::Value ToJson(const Assertion& a);
// Lenient reading: unknown keys ignored, missing keys keep their defaults; a wrong type is an
// error naming the key.
base::Status FromJson(const base::json::Value& v, std::string_view path, Monitor& out);

}  // namespace vantrell::domain::uptime
