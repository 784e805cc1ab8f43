// The recent-workspaces list and its rules. The operations never change the list they are
// given; they return a new one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/time.h"

namespace vantrell::domain::workspace {

inline constexpr size_t kMaxRecent = 20;

struct Recent {
  std::string directory;
  std::string name;
  base::Time opened_at;

  friend bool operator==(const Recent& a, const Recent& b) {
    return a.directory == b.directory && a.name == b.name && a.opened_at == b.opened_at &&
           a.opened_at.OffsetSeconds() == b.opened_at.OffsetSeconds();
  }
};

// The entry {cleaned folder, name, time} first, then the other entries (folders compared
// after cleaning) in their order, at most 20 in all.
std::vector<Recent> Remember(const std::vector<Recent>& list, std::string_view directory,
                             std::string_view name, base::Time opened_at);
// The entries of other folders, in their order.
std::vector<Recent> Forget(const std::vector<Recent>& list, std::string_view directory);
// Every entry of the folder carries the new name; nothing else changes.
std::vector<Recent> Rename(const std::vector<Recent>& list, std::string_view directory,
                           std::string_view name);

}  // namespace vantrell::domain::workspace
