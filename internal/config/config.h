// The settings record. Field order is the order of the keys in "settings.json".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vantrell::config {

// "dark", "light" or "system".
using Appearance = std::string;
inline constexpr std::string_view kAppearanceDark = "dark";
inline constexpr std::string_view kAppearanceLight = "light";
inline constexpr std::string_view kAppearanceSystem = "system";

inline constexpr std::string_view kChannelStable = "stable";
inline constexpr std::string_view kChannelBeta = "beta";

inline constexpr int64_t kMaxRetentionDays = 3650;
inline constexpr int64_t kMaxStorageMB = 1048576;
inline constexpr int64_t kMaxInlineBody = 16777216;

struct Proxy {
  std::string listen_address = "127.0.0.1";
  int64_t port = 9090;
  bool auto_start = false;
  bool capture_web_socket = true;
  int64_t max_inline_body = 262144;

  friend bool operator==(const Proxy&, const Proxy&) = default;
};

struct Traffic {
  int64_t retention_days = 14;    // 0 keeps traffic without an age limit
  int64_t max_storage_mb = 2048;  // MiB; 0: no size limit

  friend bool operator==(const Traffic&, const Traffic&) = default;
};

struct Updates {
  bool auto_check = true;
  bool auto_download = true;
  std::string channel = "stable";
  std::string skipped_version;  // left out of the file when empty

  friend bool operator==(const Updates&, const Updates&) = default;
};

// The defaults are the member initialisers.
struct Config {
  int64_t version = 1;
  Appearance appearance = "system";
  std::string language = "ru";
  std::string log_level = "info";
  bool reopen_last_workspace = true;
  std::string workspaces_location;
  Proxy proxy;
  Traffic traffic;
  Updates updates;
  std::string last_launched_build;
  bool window_restore_state = true;

  // The first rule the record breaks, tested in a fixed order.
  base::Status Validate() const;

  friend bool operator==(const Config&, const Config&) = default;
};

inline Config Defaults() { return Config{}; }

// The file form: two-space JSON, keys in field order, no line feed after the closing brace.
std::string Encode(const Config& c);
// Decodes onto the defaults: missing or null keys keep them, unknown keys are ignored, a
// wrong JSON type is an error. Does not validate.
base::Result<Config> Decode(std::string_view data);

}  // namespace vantrell::config
