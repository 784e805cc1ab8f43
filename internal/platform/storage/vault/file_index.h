// The shared design of the stores that keep one JSON file per item in nested folders under
// a root (saved requests, monitors): a tree scan that rebuilds an index from identifier to
// file (copies settled by KnownFiles), a lookup that rescans when the remembered file is gone, and
// saving, moving and deleting an item's file by identifier, each file under a free name made from a
// slug. The index is the only state; the lock guards it, and a scan holds it from start to end so
// that lookups wait for a running rescan. File work outside a scan runs outside the lock.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/dir.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/platform/storage/vault/known_files.h"

namespace vantrell::platform::storage::vault {

// One file as a scan read it: the identifier it is found by and its node (Node has `id`, set
// to the same); `claims` when the identifier is the file's own (read from it), with
// `own_name` when the file's name is the slug of its item's name. A file that does not claim
// its identifier (one that cannot be checked) is found by it only while no other file holds
// it, and by `fallback` otherwise.
template <typename Node>
struct ReadNode {
  std::string id;
  Node node;
  bool claims = false;
  bool own_name = false;
  std::string fallback;
};

// A file read by the first pass of a scan: its absolute path, its folder relative to the root.
template <typename Node>
struct ReadFile {
  std::string path;
  std::string folder;
  ReadNode<Node> node;
};

// How a scan turns files and folders into the nodes of a store's tree. Node has a `name`.
template <typename Node>
struct TreeReader {
  // A file ending with the store's suffix, at `path` in the folder `folder` (relative): what
  // it holds, or nothing to leave it out.
  std::function<std::optional<ReadNode<Node>>(const std::string& path, const std::string& folder)>
      file;
  // A file whose identifier another file keeps (KnownFiles): the store gives it one of its
  // own and returns what the file is then (or nothing to leave it out).
  std::function<std::optional<ReadNode<Node>>(const std::string& path, const std::string& folder,
                                              ReadNode<Node> copy)>
      renew;
  // A folder node named `name` with its own relative path and its children.
  std::function<Node(const std::string& name, const std::string& path, std::vector<Node> children)>
      folder;
  // Optional: called once the whole tree was read, still under the lock.
  std::function<void()> finished;
};

// What a store names in its errors.
struct FileIndexTexts {
  base::Error not_found;        // a lookup that misses after a rescan
  std::string remove;           // "удалить запрос"
  std::string remove_previous;  // "удалить прежний файл запроса"
  std::string move;             // "переместить запрос"
};

class FileIndex {
 public:
  // `rescan` rebuilds the index (the store's own scan); a lookup that misses calls it.
  // `keys`: what the store writes into its files (RewriteJSON); the user's other keys stay.
  FileIndex(std::string root, std::string suffix, FileIndexTexts texts,
            std::function<base::Status()> rescan, const std::vector<std::string>& keys);

  const std::vector<std::string>& Keys() const { return keys_; }

  const std::string& Root() const { return root_; }
  const std::string& Suffix() const { return suffix_; }

  // Replaces the index by what the tree under the root holds, under the lock throughout.
  // Files that hold one identifier are settled by KnownFiles: the one that keeps it is never
  // rewritten, the others go through reader.renew.
  // Names beginning with "." are skipped with everything below them; links are not followed.
  // Folders come before files, each group sorted by lower-cased name, stable.
  template <typename Node>
  base::Result<std::vector<Node>> Scan(const TreeReader<Node>& reader);

  // The file of `id`: the remembered one while something exists at its path, else the one a
  // rescan finds, else texts.not_found.
  base::Result<std::string> Locate(std::string_view id);
  // The folder of a file relative to the root ("" for the root).
  std::string FolderOf(const std::string& path) const;

  // Writes `value` as the file of `id`. An item that has a file stays in its folder and takes
  // the name made from `slug` there (the new file written before the old one is removed:
  // texts.remove_previous). A new one goes into the absolute folder `new_folder` gives,
  // created with its parents. Returns the path written and remembers it.
  // kJustMade: the identifier was just made, so no file holds it yet; the lookup (and the
  // rescan its miss costs) is skipped and the item is written as a new one.
  enum class Identity { kAny, kJustMade };
  base::Result<std::string> Save(std::string_view id, std::string_view slug,
                                 const base::json::Value& value,
                                 const std::function<base::Result<std::string>()>& new_folder,
                                 Identity identity = Identity::kAny);
  // Removes the file of `id` (texts.remove) and forgets it.
  base::Status Delete(std::string_view id);
  // Renames the file of `id` into the absolute folder `folder` gives (created when missing)
  // under the first free name made from what `base_of` gives for its current path; the content
  // is not rewritten. Nothing happens when the file is in that folder already.
  base::Status Move(std::string_view id, const std::function<base::Result<std::string>()>& folder,
                    const std::function<base::Result<std::string>(const std::string&)>& base_of);

  void Remember(std::string_view id, std::string path);
  void Forget(std::string_view id);
  void Clear();

 private:
  // A folder as the first pass of a scan reads it: its sub-folders and the files read, by
  // their place in the scan's flat list.
  struct Pending {
    std::string name;
    std::string path;
    std::vector<Pending> folders;
    std::vector<size_t> files;
  };
  template <typename Node>
  base::Status ReadFolder(const TreeReader<Node>& reader, const std::string& abs,
                          const std::string& rel, Pending& out, std::vector<ReadFile<Node>>& read);
  template <typename Node>
  std::vector<Node> Build(const TreeReader<Node>& reader, Pending& folder,
                          std::vector<ReadFile<Node>>& read);
  base::Result<std::vector<base::DirEntry>> List(const std::string& abs,
                                                 const std::string& rel) const;
  // Whether the root is there to be read; a scan never makes it (a missing root is an empty
  // tree until the first save).
  base::Result<bool> PrepareRoot() const;
  // The absolute folder `new_folder` gives, created with its parents.
  base::Result<std::string> NewFolder(
      const std::function<base::Result<std::string>()>& new_folder) const;
  base::Result<std::string> Place(const std::string& folder, std::string_view slug,
                                  const std::string& current, const base::json::Value& value);
  base::Result<std::string> Relocate(const std::string& path, const std::string& folder,
                                     std::string_view base);

  std::string root_;
  std::string suffix_;
  FileIndexTexts texts_;
  std::function<base::Status()> rescan_;
  const std::vector<std::string>& keys_;
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> index_;
  KnownFiles known_;
};

// Sorts by fully case-folded name, keeping the given order among equal names.
template <typename Node>
void SortByLowerName(std::vector<Node>& nodes) {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) keys.emplace_back(base::FoldFull(nodes[i].name), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Node> sorted;
  sorted.reserve(nodes.size());
  for (const auto& key : keys) sorted.push_back(std::move(nodes[key.second]));
  nodes = std::move(sorted);
}

template <typename Node>
base::Result<std::vector<Node>> FileIndex::Scan(const TreeReader<Node>& reader) {
  std::lock_guard lock(mu_);
  index_.clear();
  VT_ASSIGN_OR_RETURN(bool present, PrepareRoot());
  std::vector<Node> tree;
  if (present) {
    // First every file, then who keeps which identifier, then the tree.
    Pending top;
    std::vector<ReadFile<Node>> read;
    VT_RETURN_IF_ERROR(ReadFolder(reader, root_, "", top, read));
    std::vector<KnownFiles::Claim> claims;
    std::vector<size_t> claimed;
    for (size_t i = 0; i < read.size(); ++i) {
      if (!read[i].node.claims) continue;
      claims.push_back({read[i].node.id, read[i].path, read[i].node.own_name});
      claimed.push_back(i);
    }
    std::vector<bool> keeps = known_.Settle(claims);
    for (size_t c = 0; c < claimed.size(); ++c) {
      if (keeps[c]) continue;
      ReadFile<Node>& file = read[claimed[c]];
      std::optional<ReadNode<Node>> renewed =
          reader.renew(file.path, file.folder, std::move(file.node));
      if (!renewed) {
        file.node.id.clear();  // left out
        continue;
      }
      file.node = std::move(*renewed);
      if (file.node.claims) known_.Remember(file.node.id, file.path);
    }
    std::set<std::string, std::less<>> taken;
    for (const ReadFile<Node>& file : read) {
      if (file.node.claims && !file.node.id.empty()) taken.insert(file.node.id);
    }
    for (ReadFile<Node>& file : read) {
      ReadNode<Node>& n = file.node;
      if (!n.claims && !n.id.empty() && !taken.insert(n.id).second && !n.fallback.empty()) {
        n.id = n.fallback;
        n.node.id = n.fallback;
      }
      if (!n.id.empty()) index_.insert_or_assign(n.id, file.path);
    }
    tree = Build(reader, top, read);
  }
  if (reader.finished) reader.finished();
  return tree;
}

template <typename Node>
base::Status FileIndex::ReadFolder(const TreeReader<Node>& reader, const std::string& abs,
                                   const std::string& rel, Pending& out,
                                   std::vector<ReadFile<Node>>& read) {
  VT_ASSIGN_OR_RETURN(std::vector<base::DirEntry> entries, List(abs, rel));
  for (const base::DirEntry& e : entries) {
    if (e.name.front() == '.') continue;
    std::string path = base::JoinPath(abs, e.name);
    if (e.folder) {
      std::string child = rel.empty() ? e.name : rel + "/" + e.name;
      Pending sub{e.name, child, {}, {}};
      VT_RETURN_IF_ERROR(ReadFolder(reader, path, child, sub, read));
      out.folders.push_back(std::move(sub));
      continue;
    }
    if (!e.name.ends_with(suffix_)) continue;
    std::optional<ReadNode<Node>> node = reader.file(path, rel);
    if (!node) continue;
    out.files.push_back(read.size());
    read.push_back({std::move(path), rel, std::move(*node)});
  }
  return base::Ok();
}

template <typename Node>
std::vector<Node> FileIndex::Build(const TreeReader<Node>& reader, Pending& folder,
                                   std::vector<ReadFile<Node>>& read) {
  std::vector<Node> folders;
  std::vector<Node> files;
  for (Pending& sub : folder.folders) {
    std::vector<Node> children = Build(reader, sub, read);
    folders.push_back(reader.folder(sub.name, sub.path, std::move(children)));
  }
  for (size_t i : folder.files) {
    if (read[i].node.id.empty()) continue;
    files.push_back(std::move(read[i].node.node));
  }
  SortByLowerName(folders);
  SortByLowerName(files);
  for (Node& f : files) folders.push_back(std::move(f));
  return folders;
}

}  // namespace vantrell::platform::storage::vault
