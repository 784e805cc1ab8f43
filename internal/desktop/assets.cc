#include "internal/desktop/assets.h"

#include <algorithm>

#include "internal/api/content_policy.h"

namespace vantrell::desktop {

std::optional<Asset> Assets::Find(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const auto& entry, std::string_view p) { return entry.first < p; });
  if (it == files_.end() || it->first != path) return std::nullopt;
  return Asset{it->second, api::AssetContentType(path)};
}

}  // namespace vantrell::desktop
