// The shared design of the stores that keep one JSON file per item in nested folders under
// a root (saved requests, monitors): a tree scan that rebuilds an index from identifier to
// file, a lookup that rescans when the remembered file is gone, and the placing of a file
// under a free name made from its slug. The index is the only state; the lock guards it, and a
// scan holds it from start to end so that lookups wait for a running rescan.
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
};

// What a store names in its errors.
struct FileIndexTexts {
  base::Error not_found;        // a lookup that misses after a rescan
  std::string remove_previous;  // "удалить прежний файл запроса"
  std::string move;             // "переместить запрос"
};

class FileIndex {
 public:
  FileIndex(std::string root, std::string suffix, FileIndexTexts texts);

  const std::string& Root() const { return root_; }
  const std::string& Suffix() const { return suffix_; }

  // Replaces the index by what the tree under the root holds, under the lock throughout.
  // Names beginning with "." are skipped with everything below them; links are not followed.
  // Folders come before files, each group sorted by lower-cased name, stable.
  template <typename Node>
  base::Result<std::vector<Node>> Scan(const TreeReader<Node>& reader);

  // The file of `id`: the remembered one while something exists at its path, else the one a
  // rescan finds, else texts.not_found.
  base::Result<std::string> Locate(std::string_view id,
                                   const std::function<base::Status()>& rescan);
  // The folder of a file relative to the root ("" for the root).
  std::string FolderOf(const std::string& path) const;

  void Remember(std::string_view id, std::string path);
  void Forget(std::string_view id);
  void Clear();

  // Writes `value` into the absolute folder `folder` under the first free name made from
  // `slug` and the suffix, `current` counting as free; then removes `current` when it was
  // another file (texts.remove_previous, the new file staying). Returns the new path.
  base::Result<std::string> Place(const std::string& folder, std::string_view slug,
                                  const std::string& current, const base::json::Value& value);
  // Renames the file into the absolute folder `folder` (created when missing) under the first
  // free name made from `base`; the content is not rewritten.
  base::Result<std::string> Relocate(const std::string& path, const std::string& folder,
                                     std::string_view base);

 private:
  template <typename Node>
  base::Result<std::vector<Node>> ReadFolder(const TreeReader<Node>& reader, const std::string& abs,
                                             const std::string& rel);
  base::Result<std::vector<base::DirEntry>> List(const std::string& abs,
                                                 const std::string& rel) const;

  std::string root_;
  std::string suffix_;
  FileIndexTexts texts_;
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> index_;
};

// Sorts by lower-cased name, keeping the given order among equal names.
template <typename Node>
void SortByLowerName(std::vector<Node>& nodes) {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) keys.emplace_back(base::ToLower(nodes[i].name), i);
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
  return ReadFolder(reader, root_, "");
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
