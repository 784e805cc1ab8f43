// Helpers shared by the file stores of a workspace folder: safe file names, free names,
// paths kept below a store's root, and JSON files in the workspace conventions. Every file
// goes through the safe file layer.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace vantrell::platform::storage::vault {

// The refusal of Within; the saved-requests store reports it as it is, other stores map it
// to their own outside error.
inline const base::Error ErrOutsideCollections =
    base::Error::Sentinel("путь выходит за пределы коллекций");
// The workspace folder above a store's folder is no longer there (moved, renamed, deleted).
inline const base::Error ErrWorkspaceGone =
    base::Error::Sentinel("папка пространства перемещена или удалена");
// UniquePath found every candidate name taken.
inline const base::Error ErrNoFreeName = base::Error::Sentinel("нет свободного имени файла");

inline constexpr int64_t kMaxJSONFile = 16 * 1024 * 1024;

// A file-system-safe name for a display name: letters and numbers of any script, the space,
// ".", "_", "(", ")" and "-" are kept, every other run (invalid UTF-8 included) becomes one
// "-"; never empty ("untitled"), at most 80 characters, never beginning with ".", "-" or a
// space.
std::string Slugify(std::string_view name);

// folder/base+suffix when `free` accepts it, else the first accepted "base N"+suffix for N
// from 2 to 9999; ErrNoFreeName when all are taken. A taken name is never handed out.
base::Result<std::string> UniquePath(std::string_view folder, std::string_view base,
                                     std::string_view suffix,
                                     const std::function<bool(const std::string&)>& free);

// True when nothing is at the path (a dangling link counts as taken).
bool FileIsFree(const std::string& path);

// The absolute path of `rel` below `root`: refuses ".." pieces (split at "/" and "\") and
// anything that would leave the root (ErrOutsideCollections), and symbolic links on the way
// (the safe file layer's errors, unchanged). A leading "/" still means below the root; the
// empty path is the root.
base::Result<std::string> Within(std::string_view root, std::string_view rel);

// `path` relative to `root` with "/" separators; empty for the root itself or when there is
// no relative path.
std::string RelativeTo(std::string_view root, std::string_view path);

// Two-space JSON and one line feed, through WriteFileAtomic.
base::Status WriteJSON(std::string_view path, const base::json::Value& value);
// For records whose encoding can fail: the encoding error gives "сериализовать <name>:
// <cause>" and nothing is written.
template <typename R>
requires std::same_as<std::remove_cvref_t<R>, base::Result<base::json::Value>> base::Status
WriteJSON(std::string_view path, R&& encoded);

// The keys a program writes into one kind of file, as dotted paths from the top ("id",
// "request", "request.url"); a key with listed keys below it is an object whose own keys are
// compared the same way, any other is taken whole. An array of objects is declared with the
// keys that identify its elements, "headers[key]" ("assertions[kind,target]"; "items[]" for
// none), and its elements' keys are listed below "headers[]" ("headers[].key",
// "headers[].value"); an array that is not declared is taken whole.
using KnownKeys = const std::vector<std::string>&;
// `keys` with `prefix` and "." before each, `prefix` itself first (a known object).
std::vector<std::string> KeysUnder(std::string_view prefix, const std::vector<std::string>& keys);

// `fresh` with every key of `old` that `known` does not list kept, in place: each such key
// comes right after the key it followed in `old` (at the top when it came first), at every
// level of the known objects and of the elements of the declared arrays. A known key that
// `fresh` leaves out is gone. Values that are not objects on either side are `fresh`'s.
// An element of a declared array of `fresh` keeps the unknown keys of the element of `old`
// it was rewritten from: of the elements with equal identity keys (compared as JSON, a
// missing key equal only to a missing one), one whose known keys it repeats unchanged, else
// the first in order; each element of `old` gives its keys once. So an element edited in
// place or moved keeps its keys, a removed element takes them away, and an added element,
// or one whose identity keys changed, gets none. The order of the elements is `fresh`'s.
base::json::Value KeepUnknownKeys(const base::json::Value& old, base::json::Value fresh,
                                  KnownKeys known);

// WriteJSON of `value` at `path`, keeping the unknown keys of the file at `from` (`path` when
// empty) when one is there and reads as a JSON object: a user's hand-added keys survive every
// rewrite.
base::Status RewriteJSON(std::string_view path, const base::json::Value& value, KnownKeys known,
                         std::string_view from = {});

// Readies a store's content folder `root` for a write, checked at the moment of writing as
// the layout is at opening: the workspace folder above it must still exist
// (ErrWorkspaceGone otherwise, so that nothing is ever made at a path the workspace left),
// and `root` must be a real folder, not a link (the safe file layer's errors). A missing
// `root` is made, one level only.
base::Status PrepareStoreFolder(std::string_view root);

// Creates the file's folder (mode 0755) and replaces the file atomically (mode 0644 for a new
// file; an existing one keeps its permission bits).
base::Status WriteFileAtomic(std::string_view path, std::string_view data);

// Reads a JSON file of at most 16 MiB. Read failures pass unchanged (a missing file keeps the
// system's not-found error); a parse or decode failure gives "разобрать <name>: <cause>".
base::Result<base::json::Value> ReadJSON(std::string_view path);
base::Status ReadJSON(std::string_view path,
                      const std::function<base::Status(const base::json::Value&)>& decode);

// rename(2) that never replaces a file that appeared at `to`: an existing target gives the
// system error (base::IsExist holds). Where the file system lacks the no-replace flag the
// plain rename runs, the caller having checked the target just before.
base::Status RenameNoReplace(const std::string& from, const std::string& to);

inline bool IsHidden(std::string_view name) { return !name.empty() && name.front() == '.'; }
inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

base::Error EncodeError(std::string_view path, const base::Error& cause);

template <typename R>
requires std::same_as<std::remove_cvref_t<R>, base::Result<base::json::Value>> base::Status
WriteJSON(std::string_view path, R&& encoded) {
  if (!encoded) return base::Fail(EncodeError(path, encoded.error()));
  return WriteJSON(path, *encoded);
}

}  // namespace vantrell::platform::storage::vault
