// The shared design of the stores that keep one JSON file per item in nested folders under
// a root (saved requests, monitors): a tree scan that rebuilds an index from identifier to
// file, a lookup that rescans when the remembered file is gone, and saving, moving and
// deleting an item's file by identifier, each file under a free name made from a slug. The
// index is the only state; the lock guards it, and a scan holds it from start to end so that
// lookups wait for a running rescan. File work outside a scan runs outside the lock.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/dir.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/text.h"

namespace vantrell::platform::storage::vault {

// How a scan turns files and folders into the nodes of a store's tree. Node has a `name`.
template <typename Node>
struct TreeReader {
  // A file ending with the store's suffix, at `path` in the folder `folder` (relative): its
  // identifier and node, or nothing to leave it out.
  std::function<std::optional<std::pair<std::string, Node>>(const std::string& path,
                                                            const std::string& folder)>
      file;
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
  FileIndex(std::string root, std::string suffix, FileIndexTexts texts,
            std::function<base::Status()> rescan);

  const std::string& Root() const { return root_; }
  const std::string& Suffix() const { return suffix_; }

  // Replaces the index by what the tree under the root holds, under the lock throughout.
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

  // For a reader during a scan (the lock is held then): the file that held `id` before the
  // scan began, or "" when none did.
  std::string PreviousFile(std::string_view id) const {
    auto it = previous_.find(id);
    return it == previous_.end() ? std::string() : it->second;
  }

  void Remember(std::string_view id, std::string path);
  void Forget(std::string_view id);
  void Clear();

 private:
  template <typename Node>
  base::Result<std::vector<Node>> ReadFolder(const TreeReader<Node>& reader, const std::string& abs,
                                             const std::string& rel);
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
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> index_;
  std::map<std::string, std::string, std::less<>> previous_;  // index_ when a scan began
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
  previous_ = std::move(index_);
  index_.clear();
  VT_ASSIGN_OR_RETURN(bool present, PrepareRoot());
  std::vector<Node> tree;
  if (present) {
    VT_ASSIGN_OR_RETURN(tree, ReadFolder(reader, root_, ""));
  }
  if (reader.finished) reader.finished();
  return tree;
}

template <typename Node>
base::Result<std::vector<Node>> FileIndex::ReadFolder(const TreeReader<Node>& reader,
                                                      const std::string& abs,
                                                      const std::string& rel) {
  VT_ASSIGN_OR_RETURN(std::vector<base::DirEntry> entries, List(abs, rel));
  std::vector<Node> folders;
  std::vector<Node> files;
  for (const base::DirEntry& e : entries) {
    if (e.name.front() == '.') continue;
    std::string path = base::JoinPath(abs, e.name);
    if (e.folder) {
      std::string child = rel.empty() ? e.name : rel + "/" + e.name;
      VT_ASSIGN_OR_RETURN(std::vector<Node> children, ReadFolder(reader, path, child));
      folders.push_back(reader.folder(e.name, child, std::move(children)));
      continue;
    }
    if (!e.name.ends_with(suffix_)) continue;
    std::optional<std::pair<std::string, Node>> read = reader.file(path, rel);
    if (!read) continue;
    index_.insert_or_assign(std::move(read->first), path);
    files.push_back(std::move(read->second));
  }
  SortByLowerName(folders);
  SortByLowerName(files);
  for (Node& f : files) folders.push_back(std::move(f));
  return folders;
}

}  // namespace vantrell::platform::storage::vault
