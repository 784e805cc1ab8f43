#include "internal/platform/storage/vault/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <optional>
#include <vector>

#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/base/text.h"
#include "internal/platform/safefs/safefs.h"

namespace vantrell::platform::storage::vault {
namespace {

constexpr size_t kMaxSlugLength = 80;
constexpr int kMaxUniqueNumber = 9999;

bool SlugAllowed(char32_t r) {
  switch (r) {
    case ' ':
    case '.':
    case '_':
    case '(':
    case ')':
    case '-':
      return true;
    default:
      return base::IsLetter(r) || base::IsNumber(r);
  }
}

std::string_view TrimChars(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string Slugify(std::string_view name) {
  std::string_view trimmed = base::TrimSpace(name);
  // Runs of characters outside the allowed classes become one "-". An invalid byte decodes as
  // U+FFFD, which is outside them like any other symbol.
  std::string replaced;
  bool in_run = false;
  for (size_t i = 0; i < trimmed.size();) {
    char32_t r;
    size_t width = base::DecodeRune(trimmed, i, &r);
    if (SlugAllowed(r)) {
      replaced.append(trimmed.substr(i, width));
      in_run = false;
    } else if (!in_run) {
      replaced += '-';
      in_run = true;
    }
    i += width;
  }
  // The space is the only white space left: collapse its runs.
  std::string collapsed;
  for (char c : replaced) {
    if (c == ' ' && (collapsed.empty() || collapsed.back() == ' ')) continue;
    collapsed += c;
  }
  std::string slug(TrimChars(collapsed, " .-"));
  if (base::RuneCount(slug) > kMaxSlugLength) {
    slug = std::string(base::TrimSpace(base::TruncateRunes(slug, kMaxSlugLength)));
  }
  if (slug.empty()) return "untitled";
  return slug;
}

base::Result<std::string> UniquePath(std::string_view folder, std::string_view base,
                                     std::string_view suffix,
                                     const std::function<bool(const std::string&)>& free) {
  std::string first = base::JoinPath(folder, fmt::format("{}{}", base, suffix));
  if (free(first)) return first;
  for (int n = 2; n <= kMaxUniqueNumber; ++n) {
    std::string candidate = base::JoinPath(folder, fmt::format("{} {}{}", base, n, suffix));
    if (free(candidate)) return candidate;
  }
  return base::Fail(base::Error::Wrapping(
      fmt::format("нет свободного имени файла для «{}{}»", base, suffix), ErrNoFreeName));
}

bool FileIsFree(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

base::Result<std::string> Within(std::string_view root, std::string_view rel) {
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = start;
    while (end < rel.size() && !IsPathSeparator(rel[end])) ++end;
    if (rel.substr(start, end - start) == "..") return base::Fail(ErrOutsideCollections);
    start = end + 1;
  }
  std::string clean_root = base::CleanPath(root);
  std::string abs =
      base::JoinPath(clean_root, base::CleanPath(fmt::format("/{}", base::TrimSpace(rel))));
  base::Result<std::string> below = base::RelPath(clean_root, abs);
  if (!below || *below == ".." || below->starts_with("../") || base::IsAbsPath(*below)) {
    return base::Fail(ErrOutsideCollections);
  }
  VT_RETURN_IF_ERROR(safefs::Within(clean_root, abs));
  return abs;
}

std::string RelativeTo(std::string_view root, std::string_view path) {
  base::Result<std::string> rel = base::RelPath(root, path);
  if (!rel || *rel == ".") return "";
  return *rel;
}

base::Error EncodeError(std::string_view path, const base::Error& cause) {
  return base::Wrapf(cause, "сериализовать {}", base::BaseName(path));
}

namespace {

// What the known keys say about one key of an object.
struct KnownKey {
  bool object = false;                // keys are listed below it ("request.url")
  bool array = false;                 // declared an array of objects ("headers[key]")
  std::vector<std::string> identity;  // the declaration's identity keys, in order
};
using KnownLevel = std::map<std::string, KnownKey, std::less<>>;

// The known keys one level below `prefix` ("" for the top; "headers[]" for the elements of
// the array "headers").
KnownLevel KeysBelow(KnownKeys known, std::string_view prefix) {
  KnownLevel out;
  for (std::string_view k : known) {
    if (!prefix.empty()) {
      if (k.size() <= prefix.size() + 1 || !k.starts_with(prefix) || k[prefix.size()] != '.') {
        continue;
      }
      k.remove_prefix(prefix.size() + 1);
    }
    const size_t end = k.find_first_of(".[");
    KnownKey& key = out[std::string(k.substr(0, end))];
    if (end == std::string_view::npos) continue;
    if (k[end] == '.') {
      key.object = true;
      continue;
    }
    const size_t close = k.find(']', end);
    if (close == std::string_view::npos) continue;
    // "name[a,b]" alone declares the array; "name[].x" lists a key of its elements.
    if (close + 1 == k.size()) {
      key.array = true;
      key.identity.clear();
      std::string_view ids = k.substr(end + 1, close - end - 1);
      while (!ids.empty()) {
        const size_t comma = ids.find(',');
        key.identity.emplace_back(ids.substr(0, comma));
        ids = comma == std::string_view::npos ? std::string_view() : ids.substr(comma + 1);
      }
    }
  }
  return out;
}

std::string Below(const std::string& prefix, std::string_view key) {
  return prefix.empty() ? std::string(key) : fmt::format("{}.{}", prefix, key);
}

// `v` with only what `known` lists at `prefix`, at every level of the known objects and the
// declared arrays: what the program itself would write of it.
base::json::Value KnownPart(const base::json::Value& v, KnownKeys known,
                            const std::string& prefix) {
  if (!v.is_object()) return v;
  const KnownLevel keys = KeysBelow(known, prefix);
  base::json::Object out;
  for (const auto& kv : v.get_object()) {
    auto k = keys.find(std::string_view(kv.key()));
    if (k == keys.end()) continue;
    const std::string below = Below(prefix, kv.key());
    if (k->second.array && kv.value().is_array()) {
      base::json::Array items;
      for (const base::json::Value& e : kv.value().get_array()) {
        items.push_back(KnownPart(e, known, below + "[]"));
      }
      out.emplace(kv.key(), std::move(items));
    } else if (k->second.object) {
      out.emplace(kv.key(), KnownPart(kv.value(), known, below));
    } else {
      out.emplace(kv.key(), kv.value());
    }
  }
  return out;
}

// The identity of an array element: the compact text of its identity keys that are there,
// in the declaration's order; none for an element that is not an object.
std::optional<std::string> Identity(const base::json::Value& e,
                                    const std::vector<std::string>& identity) {
  if (!e.is_object()) return std::nullopt;
  base::json::Object o;
  for (const std::string& k : identity) {
    if (const base::json::Value* v = e.get_object().if_contains(k)) o.emplace(k, *v);
  }
  return base::json::Write(o, base::json::Indent::kNone);
}

base::json::Value Merge(const base::json::Value& old, base::json::Value fresh, KnownKeys known,
                        const std::string& prefix);

// The array `fresh` with each element that was rewritten from an element of `old` merged
// with it (its unknown keys kept in place). An element of `fresh` was rewritten from an
// element of `old` with the same identity keys: one the program would write unchanged first,
// else the first in order; each element of `old` is taken once. So an element edited in
// place, moved or kept beside others of the same identity keeps its keys, a removed one takes
// them away, and an added one (or one whose identity keys changed) gets none.
base::json::Value MergeArray(const base::json::Array& old, base::json::Array fresh, KnownKeys known,
                             const std::string& prefix, const std::vector<std::string>& identity) {
  // The elements of `old` by identity, in order.
  std::map<std::string, std::vector<size_t>, std::less<>> by_identity;
  std::vector<base::json::Value> known_part(old.size());
  for (size_t j = 0; j < old.size(); ++j) {
    if (std::optional<std::string> id = Identity(old[j], identity)) {
      by_identity[*id].push_back(j);
      known_part[j] = KnownPart(old[j], known, prefix);
    }
  }
  std::vector<std::optional<std::string>> ids(fresh.size());
  for (size_t i = 0; i < fresh.size(); ++i) ids[i] = Identity(fresh[i], identity);
  std::vector<bool> taken(old.size(), false);
  std::vector<std::optional<size_t>> from(fresh.size());
  auto match = [&](bool unchanged_only) {
    for (size_t i = 0; i < fresh.size(); ++i) {
      if (from[i] || !ids[i]) continue;
      auto same = by_identity.find(*ids[i]);
      if (same == by_identity.end()) continue;
      for (size_t j : same->second) {
        if (taken[j] || (unchanged_only && known_part[j] != fresh[i])) continue;
        taken[j] = true;
        from[i] = j;
        break;
      }
    }
  };
  match(true);
  match(false);
  for (size_t i = 0; i < fresh.size(); ++i) {
    if (from[i]) fresh[i] = Merge(old[*from[i]], std::move(fresh[i]), known, prefix);
  }
  return fresh;
}

base::json::Value Merge(const base::json::Value& old, base::json::Value fresh, KnownKeys known,
                        const std::string& prefix) {
  if (!old.is_object() || !fresh.is_object()) return fresh;
  const KnownLevel keys = KeysBelow(known, prefix);
  base::json::Object& now = fresh.get_object();
  // Unknown keys of the old object by the key they follow there ("" for none).
  struct Kept {
    std::string after;
    std::string key;
    const base::json::Value* value;
  };
  std::vector<Kept> kept;
  std::string anchor;
  for (const auto& kv : old.get_object()) {
    const std::string key(kv.key());
    if (keys.find(key) == keys.end()) {
      if (now.find(key) == now.end()) kept.push_back({anchor, key, &kv.value()});
      continue;
    }
    if (now.find(key) != now.end()) anchor = key;
  }
  base::json::Object out;
  auto put_after = [&](const std::string& key) {
    for (const Kept& k : kept) {
      if (k.after == key) out.emplace(k.key, *k.value);
    }
  };
  put_after("");
  for (auto& kv : now) {
    const std::string key(kv.key());
    auto known_key = keys.find(key);
    const base::json::Value* was = old.get_object().if_contains(key);
    if (known_key != keys.end() && was != nullptr && known_key->second.array && was->is_array() &&
        kv.value().is_array()) {
      out.emplace(key, MergeArray(was->get_array(), std::move(kv.value().get_array()), known,
                                  Below(prefix, key) + "[]", known_key->second.identity));
    } else if (known_key != keys.end() && was != nullptr && known_key->second.object) {
      out.emplace(key, Merge(*was, std::move(kv.value()), known, Below(prefix, key)));
    } else {
      out.emplace(key, std::move(kv.value()));
    }
    put_after(key);
  }
  return out;
}

}  // namespace

std::vector<std::string> KeysUnder(std::string_view prefix, const std::vector<std::string>& keys) {
  std::vector<std::string> out{std::string(prefix)};
  for (const std::string& k : keys) out.push_back(fmt::format("{}.{}", prefix, k));
  return out;
}

base::json::Value KeepUnknownKeys(const base::json::Value& old, base::json::Value fresh,
                                  KnownKeys known) {
  return Merge(old, std::move(fresh), known, "");
}

base::Status RewriteJSON(std::string_view path, const base::json::Value& value, KnownKeys known,
                         std::string_view from) {
  base::Result<base::json::Value> old = ReadJSON(from.empty() ? path : from);
  if (!old || !old->is_object()) return WriteJSON(path, value);
  return WriteJSON(path, KeepUnknownKeys(*old, value, known));
}

base::Status WriteJSON(std::string_view path, const base::json::Value& value) {
  std::string data = base::json::Write(value, base::json::Indent::kTwoSpaces);
  data += '\n';
  return WriteFileAtomic(path, data);
}

base::Status PrepareStoreFolder(std::string_view root) {
  const std::string folder = base::CleanPath(root);
  const std::string workspace = base::DirName(folder);
  struct stat st;
  if (::stat(workspace.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return base::Fail(ErrWorkspaceGone);
    return base::Fail(base::PathError("stat", workspace, err));
  }
  if (!S_ISDIR(st.st_mode)) return base::Fail(ErrWorkspaceGone);
  VT_RETURN_IF_ERROR(safefs::CheckDir(folder));
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    return base::Fail(base::Wrapf(base::PathError("mkdir", folder, errno), "создать каталог {}",
                                  base::BaseName(folder)));
  }
  // Made just now or found: it must be the folder itself, not a link put there meanwhile.
  return safefs::CheckDir(folder);
}

base::Status WriteFileAtomic(std::string_view path, std::string_view data) {
  if (base::Status st = base::MkdirAll(base::DirName(path), 0755); !st) {
    return base::Fail(base::Wrapf(st.error(), "создать каталог для {}", base::BaseName(path)));
  }
  return safefs::WriteFile(std::string(path), data, 0644);
}

base::Result<base::json::Value> ReadJSON(std::string_view path) {
  VT_ASSIGN_OR_RETURN(std::string data, safefs::ReadFile(std::string(path), kMaxJSONFile));
  base::Result<base::json::Value> v = base::json::Parse(data);
  if (!v) return base::Fail(base::Wrapf(v.error(), "разобрать {}", base::BaseName(path)));
  return v;
}

base::Status ReadJSON(std::string_view path,
                      const std::function<base::Status(const base::json::Value&)>& decode) {
  VT_ASSIGN_OR_RETURN(base::json::Value v, ReadJSON(path));
  if (base::Status st = decode(v); !st) {
    return base::Fail(base::Wrapf(st.error(), "разобрать {}", base::BaseName(path)));
  }
  return base::Ok();
}

base::Status RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return base::Ok();
  }
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    if (rename(from.c_str(), to.c_str()) == 0) return base::Ok();
    err = errno;
  }
  return base::Fail(base::LinkError("rename", from, to, err));
}

}  // namespace vantrell::platform::storage::vault
