// Which file holds which identifier, the one rule shared by every store that reads identifiers
// from its files (saved requests, monitors, mock rules, mock servers, environments). A file
// copied by hand, in a file manager or by version control, carries the identifier of the file
// it came from; exactly one of the files that hold an identifier keeps it, and the others are
// newcomers that their store gives identifiers of their own. The one that keeps it:
//   1. the file this store last knew to hold it (remembered in the workspace's service folder,
//      so that it holds across a close and a reopen);
//   2. with nothing remembered (a fresh clone that holds a copy), the file whose name is its
//      item's own slug;
//   3. then the first in name order (byte order of the path relative to the store's folder).
// A remembered file that is still there but cannot be read (conflict markers) keeps its
// identifier: every readable holder is then a newcomer.
// The store never rewrites the file that keeps an identifier. The remembered files live in
// ".vantrell/identities.<store folder>.json", outside version control; a missing or damaged
// file counts as nothing remembered, and a missing service folder is never made here.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vantrell::platform::storage::vault {

class KnownFiles {
 public:
  // `root` is the store's folder directly inside the workspace folder.
  explicit KnownFiles(std::string root);
  // A folder deeper down (a mock server's own folder), remembered in `file`.
  KnownFiles(std::string root, std::string file);
  // The file that remembers for `name` in the workspace folder `workspace`.
  static std::string FileFor(std::string_view workspace, std::string_view name);

  // One readable file that holds an identifier.
  struct Claim {
    std::string id;
    std::string path;       // absolute, as the store reads it
    bool own_name = false;  // the file's name is the slug of its item's name
  };

  // For each claim of a full listing, whether its file keeps its identifier (by the rule
  // above); afterwards each identifier is remembered with the file that keeps it, and
  // identifiers that no file holds are forgotten.
  std::vector<bool> Settle(const std::vector<Claim>& claims);
  // Among the claims on `id` (others are ignored), the index of the one that keeps it, or -1
  // when there is none. Remembers nothing.
  int Keeper(std::string_view id, const std::vector<Claim>& claims);

  // A save, a rename or a move put `id` into the file at `path` (absolute). Kept in memory
  // and written with the next listing's Settle: an import of thousands of items writes the
  // file once, not once per item.
  void Remember(std::string_view id, const std::string& path);
  void Forget(std::string_view id);

  // The file that remembers, for tests.
  const std::string& File() const { return file_; }

 private:
  void LoadLocked();
  void StoreLocked();
  std::string Relative(const std::string& path) const;
  // KeeperLocked: the identifier belongs to a remembered file that is there but claims nothing.
  static constexpr int kHeldElsewhere = -2;
  int KeeperLocked(std::string_view id, const std::vector<Claim>& claims,
                   const std::vector<size_t>& holders) const;

  std::string root_;
  std::string file_;
  std::mutex mu_;
  bool loaded_ = false;
  bool unstored_ = false;  // known_ differs from the file
  std::map<std::string, std::string, std::less<>> known_;  // identifier → path below the root
};

}  // namespace vantrell::platform::storage::vault
