#include "internal/api/file_grants.h"

#include "internal/base/crypto.h"

namespace vantrell::api {

FileGrants::FileGrants(Now now) : now_(std::move(now)) {
  if (!now_) now_ = [] { return Clock::now(); };
}

std::string FileGrants::Grant(std::string path) {
  std::string token(kPrefix);
  token += base::HexEncode(base::RandomBytes(16));
  std::lock_guard lock(mu_);
  Clock::time_point now = now_();
  std::erase_if(grants_, [&](const auto& kv) { return kv.second.expires < now; });
  grants_[token] = Entry{std::move(path), now + kLifetime};
  return token;
}

base::Result<std::string> FileGrants::Resolve(std::string_view token) const {
  std::lock_guard lock(mu_);
  auto it = grants_.find(token);
  if (it == grants_.end() || it->second.expires < now_()) return base::Fail(ErrChooseAgain);
  return it->second.path;
}

size_t FileGrants::size() const {
  std::lock_guard lock(mu_);
  return grants_.size();
}

FileGrants& ProcessGrants() {
  static FileGrants* grants = new FileGrants();
  return *grants;
}

}  // namespace vantrell::api
