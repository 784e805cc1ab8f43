#include "internal/api/body_uploads.h"

#include <fmt/format.h>

#include "internal/base/crypto.h"

namespace vantrell::api {

std::string BodyUploads::TooLarge() {
  return fmt::format("тело запроса больше {} МиБ: такое не отправить", kMaxBody >> 20);
}

std::string BodyUploads::KeyReply(std::string_view key) {
  return fmt::format("{{\"key\":\"{}\"}}", key);
}

void BodyUploads::DropExpired(std::chrono::steady_clock::time_point now) {
  while (!held_.empty() && now - held_.front().at >= kKeepFor) {
    bytes_ -= held_.front().bytes.size();
    held_.pop_front();
  }
}

base::Result<std::string> BodyUploads::Put(std::string bytes) {
  if (bytes.size() > kMaxBody) return base::Fail(TooLarge());
  std::string key = base::HexEncode(base::RandomBytes(16));
  std::lock_guard lock(mu_);
  const auto now = now_();
  DropExpired(now);
  while (!held_.empty() && bytes_ + bytes.size() > kMaxHeld) {
    bytes_ -= held_.front().bytes.size();
    held_.pop_front();
  }
  bytes_ += bytes.size();
  held_.push_back(Held{key, std::move(bytes), now});
  return key;
}

std::optional<std::string> BodyUploads::Take(std::string_view key) {
  std::lock_guard lock(mu_);
  DropExpired(now_());
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->key != key) continue;
    std::string bytes = std::move(it->bytes);
    bytes_ -= bytes.size();
    held_.erase(it);
    return bytes;
  }
  return std::nullopt;
}

}  // namespace vantrell::api
