#include "internal/platform/storage/vault/known_files.h"

#include <sys/stat.h>

#include <algorithm>

#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/platform/storage/vault/files.h"
#include "internal/platform/storage/vault/workspace.h"

namespace vantrell::platform::storage::vault {
namespace json = base::json;

KnownFiles::KnownFiles(std::string root)
    : root_(base::CleanPath(root)), file_(FileFor(base::DirName(root_), base::BaseName(root_))) {}

KnownFiles::KnownFiles(std::string root, std::string file)
    : root_(base::CleanPath(root)), file_(std::move(file)) {}

std::string KnownFiles::FileFor(std::string_view workspace, std::string_view name) {
  return base::JoinPath(base::JoinPath(workspace, kServiceFolder),
                        "identities." + std::string(name) + ".json");
}

std::string KnownFiles::Relative(const std::string& path) const {
  return RelativeTo(root_, base::CleanPath(path));
}

void KnownFiles::LoadLocked() {
  if (loaded_) return;
  loaded_ = true;
  base::Result<json::Value> doc = ReadJSON(file_);
  if (!doc || !doc->is_object()) return;
  const json::Value* files = doc->get_object().if_contains("files");
  if (files == nullptr || !files->is_object()) return;
  for (const auto& kv : files->get_object()) {
    if (kv.value().is_string() && !kv.value().get_string().empty()) {
      known_.emplace(std::string(kv.key()), std::string(kv.value().get_string()));
    }
  }
}

void KnownFiles::StoreLocked() {
  // Only into a service folder that is there: a workspace folder that left, or one whose
  // service folder was cleaned away, gets nothing made here.
  const std::string service = base::DirName(file_);
  struct stat st;
  if (::lstat(service.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  json::Object files;
  for (const auto& [id, path] : known_) files.emplace(id, path);
  json::Object doc;
  doc.emplace("format", 1);
  doc.emplace("files", std::move(files));
  // Remembering is a help, not a duty: a failed write leaves the name-order rule to decide.
  (void)WriteJSON(file_, doc);
}

int KnownFiles::KeeperLocked(std::string_view id, const std::vector<Claim>& claims,
                             const std::vector<size_t>& holders) const {
  if (holders.empty()) return -1;
  if (auto it = known_.find(id); it != known_.end()) {
    for (size_t i : holders) {
      if (Relative(claims[i].path) == it->second) return static_cast<int>(i);
    }
    // The file that held it is still there but claims nothing now (a merge left conflict
    // markers in it, say): the identifier stays its own, so that it comes back to it once
    // the file reads again, and every other holder is a copy.
    bool claims_other = false;
    for (const Claim& c : claims) claims_other = claims_other || Relative(c.path) == it->second;
    if (!claims_other && !FileIsFree(base::JoinPath(root_, it->second))) return kHeldElsewhere;
  }
  int best = -1;
  for (size_t i : holders) {
    if (best < 0) {
      best = static_cast<int>(i);
      continue;
    }
    const Claim& a = claims[i];
    const Claim& b = claims[static_cast<size_t>(best)];
    if (a.own_name != b.own_name) {
      if (a.own_name) best = static_cast<int>(i);
      continue;
    }
    if (Relative(a.path) < Relative(b.path)) best = static_cast<int>(i);
  }
  return best;
}

int KnownFiles::Keeper(std::string_view id, const std::vector<Claim>& claims) {
  std::vector<size_t> holders;
  for (size_t i = 0; i < claims.size(); ++i) {
    if (claims[i].id == id) holders.push_back(i);
  }
  std::lock_guard lock(mu_);
  LoadLocked();
  return std::max(KeeperLocked(id, claims, holders), -1);
}

std::vector<bool> KnownFiles::Settle(const std::vector<Claim>& claims) {
  std::map<std::string_view, std::vector<size_t>> by_id;
  for (size_t i = 0; i < claims.size(); ++i) by_id[claims[i].id].push_back(i);
  std::vector<bool> keeps(claims.size(), false);
  std::lock_guard lock(mu_);
  LoadLocked();
  std::map<std::string, std::string, std::less<>> settled;
  for (const auto& [id, holders] : by_id) {
    int keeper = KeeperLocked(id, claims, holders);
    if (keeper == kHeldElsewhere) settled.emplace(std::string(id), known_.find(id)->second);
    if (keeper < 0) continue;
    keeps[static_cast<size_t>(keeper)] = true;
    settled.emplace(std::string(id), Relative(claims[static_cast<size_t>(keeper)].path));
  }
  if (settled != known_ || unstored_) {
    known_ = std::move(settled);
    StoreLocked();
    unstored_ = false;
  }
  return keeps;
}

void KnownFiles::Remember(std::string_view id, const std::string& path) {
  std::lock_guard lock(mu_);
  LoadLocked();
  std::string rel = Relative(path);
  auto it = known_.find(id);
  if (it != known_.end() && it->second == rel) return;
  known_.insert_or_assign(std::string(id), std::move(rel));
  unstored_ = true;
}

void KnownFiles::Forget(std::string_view id) {
  std::lock_guard lock(mu_);
  LoadLocked();
  auto it = known_.find(id);
  if (it == known_.end()) return;
  known_.erase(it);
  unstored_ = true;
}

}  // namespace vantrell::platform::storage::vault
