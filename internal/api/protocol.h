// The messages between the page and the back end, the same over every transport (the
// desktop's script-message channel and the test harness's WebSocket). Each message is one
// JSON object:
//   page to back end:  {"t": "call", "c": KEY, "m": METHOD-ID, "a": [ARGS...]}
//                      {"t": "cancel", "c": KEY}
//                      {"t": "title", "c": KEY, "text": TEXT}      sets the window title
//                      {"t": "clipboard", "c": KEY, "text": TEXT}  writes the clipboard
//                      (both are answered by a reply with a null result)
//   back end to page:  {"t": "reply", "c": KEY, "ok": true, "result": VALUE}
//                      {"t": "reply", "c": KEY, "ok": false, "error": TEXT}
//                      {"t": "event", "name": NAME, "data": VALUE}
// KEY is any JSON number or text the page chose for the call; the reply carries it back.
// An error text may be empty: the page then shows its own fallback sentence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace vantrell::api::protocol {

namespace json = base::json;

// The largest message either side takes; a transport refuses longer ones before parsing.
inline constexpr size_t kMaxMessage = size_t{64} << 20;

struct Incoming {
  enum class Kind { kCall, kCancel, kTitle, kClipboard, kOther };
  Kind kind = Kind::kOther;
  std::string type;      // "t" as sent
  json::Value key;       // "c"
  std::string key_text;  // "c" as compact JSON, the key of the call in maps
  uint32_t method = 0;
  json::Array args;
  std::string text;  // "text" of a title or clipboard message
  json::Object raw;  // the whole message, for transports with messages of their own; a call's
                     // "a" is moved out into `args`
};

// Parses one message from the page. A message that is not an object, has no text "t", or
// is a call or cancel without a usable key, method or argument list, or a title or clipboard
// message without a key or a text, is an error, and so is one longer than kMaxMessage.
base::Result<Incoming> Parse(std::string_view text);

std::string Reply(const json::Value& key, const base::Result<json::Value>& result);
std::string Event(std::string_view name, const json::Value& data);

}  // namespace vantrell::api::protocol
