#include "internal/platform/storage/vault/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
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

// The known keys one level below `prefix` ("" for the top), and whether each has keys below.
void KeysBelow(KnownKeys known, std::string_view prefix,
               std::map<std::string, bool, std::less<>>& out) {
  for (std::string_view k : known) {
    if (!prefix.empty()) {
      if (k.size() <= prefix.size() + 1 || !k.starts_with(prefix) || k[prefix.size()] != '.') {
        continue;
      }
      k.remove_prefix(prefix.size() + 1);
    }
    const size_t dot = k.find('.');
    std::string head(k.substr(0, dot));
    bool& nested = out[head];
    nested = nested || dot != std::string_view::npos;
  }
}

base::json::Value Merge(const base::json::Value& old, base::json::Value fresh, KnownKeys known,
                        const std::string& prefix) {
  if (!old.is_object() || !fresh.is_object()) return fresh;
  std::map<std::string, bool, std::less<>> keys;
  KeysBelow(known, prefix, keys);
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
    if (known_key != keys.end() && known_key->second && was != nullptr) {
      out.emplace(key, Merge(*was, std::move(kv.value()), known,
                             prefix.empty() ? key : prefix + "." + key));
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
