// The records of paused exchanges as the application and the front end see them: what is
// shown of a pause, what the user decides, and the listener told of every pause and its end.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace vantrell::app {

inline const base::Error ErrPauseGone =
    base::Error::Sentinel("остановленный обмен уже продолжен или прерван");

struct HeaderPair {
  std::string name;   // "name"
  std::string value;  // "value"
  friend bool operator==(const HeaderPair&, const HeaderPair&) = default;
};

// One paused exchange.
struct PausedExchange {
  std::string id;                   // "id": this pause
  std::string exchange_id;          // "exchangeId"
  std::string stage;                // "stage": "request" or "response"
  std::string method;               // "method"
  std::string url;                  // "url"
  int status_code = 0;              // "statusCode": 0 at the request stage
  std::vector<HeaderPair> headers;  // "headers"
  std::string body;                 // "body": as far as the proxy shows it
  bool body_editable = false;       // "bodyEditable"
  int64_t body_size = 0;            // "bodySize"
  base::Time paused_at;             // "pausedAt"
  base::Time deadline;              // "deadline"
  friend bool operator==(const PausedExchange&, const PausedExchange&) = default;
};

// What the user decides for a pause.
struct PauseDecision {
  bool abort = false;                              // "abort"
  std::string method;                              // "method": empty keeps it
  std::string url;                                 // "url": empty keeps it
  int status_code = 0;                             // "statusCode": 0 keeps it
  std::optional<std::vector<HeaderPair>> headers;  // "headers": when present, all of them
  std::string body;                                // "body"
  bool body_changed = false;                       // "bodyChanged"
};

// A new pause: the record and an empty identifier; the end of a pause: none and its
// identifier.
using BreakpointListener =
    std::function<void(const std::optional<PausedExchange>& paused, const std::string& id)>;

}  // namespace vantrell::app
