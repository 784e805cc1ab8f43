// Capture rules: which hosts the proxy intercepts for a workspace.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace vantrell::domain::workspace {

// "all", "include" or "exclude".
using CaptureMode = std::string;
inline constexpr std::string_view kCaptureAll = "all";
inline constexpr std::string_view kCaptureInclude = "include";
inline constexpr std::string_view kCaptureExclude = "exclude";

inline constexpr size_t kMaxCaptureHosts = 200;

inline const base::Error ErrCaptureMode =
    base::Error::Sentinel("неизвестный режим фильтра перехвата");
inline const base::Error ErrCaptureIncludeEmpty =
    base::Error::Sentinel("в режиме «только выбранные» добавьте хотя бы один узел");
inline const base::Error ErrCaptureTooMany =
    base::Error::Sentinel(fmt::format("в фильтре может быть не больше {} узлов", kMaxCaptureHosts));

struct CaptureRules {
  CaptureMode mode = std::string(kCaptureAll);
  // Patterns in normal form: a lower-case host name, an IP address, or "*." and a host name.
  // A name in native script stays as typed ("тест.test").
  std::vector<std::string> hosts;

  // The validated normal form: an empty mode becomes "all", blank patterns are skipped,
  // every other one is normalised and kept the first time it occurs.
  base::Result<CaptureRules> Normalize() const;
  // Whether the proxy intercepts `host` (which may carry a port or brackets). Names are
  // compared in their ASCII form, so "тест.test" matches the "xn--e1aybc.test" clients send.
  bool Intercepts(std::string_view host) const;

  friend bool operator==(const CaptureRules&, const CaptureRules&) = default;
};

// One pattern in normal form. Accepts a bare host, a host with a port or path, a full URL,
// and "*." before a host name; anything else fails with a message naming the pattern.
base::Result<std::string> NormalizeHostPattern(std::string_view text);

}  // namespace vantrell::domain::workspace
