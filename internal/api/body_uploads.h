// Request bodies that the page hands over beside its calls. A call's message carries its
// arguments as JSON text, which costs the page seconds for a body of tens of megabytes (the
// text is built, copied to the program and parsed); a plain upload of the body's bytes does
// not. The page uploads such a body first ("POST /upload" of its own origin, answered with
// {"key": KEY}), then names the key in the call instead of the text.
//
// Each body is held under a random key until one call takes it, and for kKeepFor at most; the
// bodies held together stay under kMaxHeld (the oldest are dropped to make room).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/api/protocol.h"
#include "internal/base/error.h"

namespace vantrell::api {

// The page's path of an upload, on its own origin.
inline constexpr std::string_view kUploadPath = "/upload";

class BodyUploads {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // One body: what a call's message could carry.
  static constexpr size_t kMaxBody = protocol::kMaxMessage;
  static constexpr size_t kMaxHeld = 2 * kMaxBody;
  static constexpr std::chrono::minutes kKeepFor{5};

  explicit BodyUploads(Clock now = std::chrono::steady_clock::now) : now_(std::move(now)) {}

  // Keeps `bytes` and answers its key (32 hexadecimal digits). Fails over kMaxBody.
  base::Result<std::string> Put(std::string bytes);
  // The body of `key`, given up by the holder; nullopt when unknown, taken or expired.
  std::optional<std::string> Take(std::string_view key);

  // The reply to an upload: {"key": KEY}.
  static std::string KeyReply(std::string_view key);
  // The text of a refused upload over kMaxBody.
  static std::string TooLarge();

 private:
  struct Held {
    std::string key;
    std::string bytes;
    std::chrono::steady_clock::time_point at;
  };
  void DropExpired(std::chrono::steady_clock::time_point now);

  Clock now_;
  std::mutex mu_;
  std::deque<Held> held_;  // oldest first
  size_t bytes_ = 0;
};

}  // namespace vantrell::api
