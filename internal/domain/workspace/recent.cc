#include "internal/domain/workspace/recent.h"

#include "internal/base/path.h"

namespace vantrell::domain::workspace {

std::vector<Recent> Remember(const std::vector<Recent>& list, std::string_view directory,
                             std::string_view name, base::Time opened_at) {
  std::string clean = base::CleanPath(directory);
  std::vector<Recent> out;
  out.push_back(Recent{clean, std::string(name), opened_at});
  for (const Recent& r : list) {
    if (out.size() >= kMaxRecent) break;
    if (base::CleanPath(r.directory) != clean) out.push_back(r);
  }
  return out;
}

std::vector<Recent> Forget(const std::vector<Recent>& list, std::string_view directory) {
  std::string clean = base::CleanPath(directory);
  std::vector<Recent> out;
  for (const Recent& r : list) {
    if (base::CleanPath(r.directory) != clean) out.push_back(r);
  }
  return out;
}

std::vector<Recent> Rename(const std::vector<Recent>& list, std::string_view directory,
                           std::string_view name) {
  std::string clean = base::CleanPath(directory);
  std::vector<Recent> out = list;
  for (Recent& r : out) {
    if (base::CleanPath(r.directory) == clean) r.name = std::string(name);
  }
  return out;
}

}  // namespace vantrell::domain::workspace
