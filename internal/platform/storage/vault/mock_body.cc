#include "internal/platform/storage/vault/mock_body.h"

#include <unistd.h>

#include <cerrno>
#include <set>

#include "internal/base/http.h"
#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/base/text.h"
#include "internal/platform/storage/vault/files.h"
#include "internal/platform/storage/vault/mock_body_tables.h"

namespace vantrell::platform::storage::vault {
namespace {

using domain::mocks::BodyChange;
using domain::mocks::BodyMode;
using domain::mocks::BodyReader;

constexpr size_t kCopyChunk = 64 * 1024;

std::string_view TrimLeftSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

size_t TokenLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && base::IsTokenByte(static_cast<unsigned char>(s[n]))) ++n;
  return n;
}

// The lower-case "type/subtype" of a content type whose parameters are all well formed and
// each named once; nothing otherwise (an empty text included).
std::optional<std::string> StrictEssence(std::string_view v) {
  size_t semi = v.find(';');
  std::string essence = base::AsciiLower(base::TrimSpace(v.substr(0, semi)));
  size_t slash = essence.find('/');
  if (slash == std::string::npos || !base::IsToken(essence.substr(0, slash)) ||
      !base::IsToken(essence.substr(slash + 1))) {
    return std::nullopt;
  }
  std::set<std::string> seen;
  std::string_view rest = semi == std::string_view::npos ? "" : v.substr(semi);
  while (!rest.empty()) {
    rest = TrimLeftSpace(rest.substr(1));      // past ";"
    if (base::TrimSpace(rest).empty()) break;  // one trailing ";" is fine
    size_t key_len = TokenLength(rest);
    if (key_len == 0 || key_len >= rest.size() || rest[key_len] != '=') return std::nullopt;
    std::string key = base::AsciiLower(rest.substr(0, key_len));
    rest.remove_prefix(key_len + 1);
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\') ++i;
      }
      if (i >= rest.size()) return std::nullopt;
      rest.remove_prefix(i + 1);
    } else {
      size_t value_len = TokenLength(rest);
      if (value_len == 0) return std::nullopt;
      rest.remove_prefix(value_len);
    }
    rest = TrimLeftSpace(rest);
    if (!rest.empty() && rest.front() != ';') return std::nullopt;
    if (!seen.insert(std::move(key)).second) return std::nullopt;
  }
  return essence;
}

// A reader over an open file.
class FileReader final : public BodyReader {
 public:
  explicit FileReader(safefs::File& f) : f_(f) {}
  base::Result<size_t> Read(char* buf, size_t n) override { return f_.Read(buf, n); }

 private:
  safefs::File& f_;
};

// The peeked head first, then the rest of the stream.
class PrefixedReader final : public BodyReader {
 public:
  PrefixedReader(std::string_view head, BodyReader& rest) : head_(head), rest_(rest) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    if (!head_.empty()) {
      size_t k = std::min(n, head_.size());
      std::copy_n(head_.data(), k, buf);
      head_.remove_prefix(k);
      return k;
    }
    return rest_.Read(buf, n);
  }

 private:
  std::string_view head_;
  BodyReader& rest_;
};

// The text from the last "." after the last "/", with the dot, lower-cased; empty without one.
std::string LowerExtension(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "";
  }
  return base::AsciiLower(path.substr(dot));
}

std::string NewBodyPath(std::string_view folder, std::string_view base, std::string_view ext) {
  return base::JoinPath(folder, std::string(base) + ".body" + std::string(ext));
}

// Removes the previous body file when the new one took another name.
base::Result<std::string> Finish(const std::string& next, std::string_view current) {
  if (!current.empty() && current != next) VT_RETURN_IF_ERROR(RemoveBody(current));
  return base::BaseName(next);
}

base::Result<std::string> KeepBody(std::string_view folder, std::string_view base,
                                   std::string_view current) {
  if (current.empty()) return std::string();
  std::string next = NewBodyPath(folder, base, ExtensionOf(current));
  if (next != current) {
    if (base::Status st = base::MkdirAll(folder, 0755); !st) {
      return base::Fail(base::Wrap("создать каталог для тела", st.error()));
    }
    std::string from(current);
    if (::rename(from.c_str(), next.c_str()) != 0) {
      return base::Fail(
          base::Wrap("переименовать файл тела", base::LinkError("rename", from, next, errno)));
    }
  }
  return base::BaseName(next);
}

}  // namespace

std::string_view CompleteRunes(std::string_view bytes) {
  for (size_t cut = 0; cut <= 3 && cut <= bytes.size(); ++cut) {
    std::string_view head = bytes.substr(0, bytes.size() - cut);
    if (base::ValidUtf8(head)) return head;
  }
  return bytes;
}

std::string ExtensionOf(std::string_view path) {
  std::string ext = LowerExtension(path);
  return ext.empty() ? ".bin" : ext;
}

std::string BodyExtension(std::string_view content_type, std::string_view fallback) {
  std::optional<std::string> essence = StrictEssence(content_type);
  if (!essence) return std::string(fallback);
  if (auto ext = MediaTypeExtension(*essence)) return std::string(*ext);
  if (essence->ends_with("+json")) return ".json";
  if (essence->ends_with("+xml")) return ".xml";
  return std::string(fallback);
}

base::Status RemoveBody(std::string_view path) {
  if (path.empty()) return base::Ok();
  std::string p(path);
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
    return base::Fail(base::Wrap("удалить файл тела", base::PathError("remove", p, errno)));
  }
  return base::Ok();
}

base::Status WriteReaderAtomic(BodyReader& reader, std::string_view target) {
  if (base::Status st = base::MkdirAll(base::DirName(target), 0755); !st) {
    return base::Fail(base::Wrap("создать каталог для тела", st.error()));
  }
  return safefs::Replace(target, 0644, [&reader](safefs::File& tmp) -> base::Status {
    std::string chunk(kCopyChunk, '\0');
    for (;;) {
      VT_ASSIGN_OR_RETURN(size_t n, reader.Read(chunk.data(), chunk.size()));
      if (n == 0) return base::Ok();
      VT_RETURN_IF_ERROR(tmp.Write(std::string_view(chunk.data(), n)));
    }
  });
}

namespace {

// A body file opened for reading: a regular file with no other link to it.
base::Result<safefs::File> OpenBodySource(std::string_view path) {
  base::Result<safefs::File> f = safefs::Open(path);
  if (f) {
    if (base::Status single = safefs::RequireSingleLink(*f); !single) {
      return base::Fail(single.error());
    }
  }
  return f;
}

}  // namespace

base::Status CopyFileAtomic(std::string_view source, std::string_view target) {
  base::Result<safefs::File> f = OpenBodySource(source);
  if (!f) return base::Fail(base::Wrap("открыть файл тела", f.error()));
  FileReader reader(*f);
  return WriteReaderAtomic(reader, target);
}

base::Result<std::string> WriteStream(std::string_view folder, std::string_view base,
                                      std::string_view current, std::string_view content_type,
                                      BodyReader& reader) {
  std::string head(kBodyPeek, '\0');
  size_t have = 0;
  while (have < head.size()) {
    base::Result<size_t> n = reader.Read(head.data() + have, head.size() - have);
    if (!n) return base::Fail(base::Wrap("прочитать тело", n.error()));
    if (*n == 0) break;
    have += *n;
  }
  head.resize(have);
  if (head.empty()) {
    VT_RETURN_IF_ERROR(RemoveBody(current));
    return std::string();
  }
  std::string fallback = base::ValidUtf8(CompleteRunes(head)) ? ".txt" : ".bin";
  std::string next = NewBodyPath(folder, base, BodyExtension(content_type, fallback));
  PrefixedReader whole(head, reader);
  VT_RETURN_IF_ERROR(WriteReaderAtomic(whole, next));
  return Finish(next, current);
}

base::Result<std::string> WriteBody(std::string_view folder, std::string_view base,
                                    std::string_view current, std::string_view content_type,
                                    const BodyChange& change) {
  switch (change.mode) {
    case BodyMode::kBytes: {
      std::string fallback = base::ValidUtf8(change.content) ? ".txt" : ".bin";
      std::string next = NewBodyPath(folder, base, BodyExtension(content_type, fallback));
      VT_RETURN_IF_ERROR(WriteFileAtomic(next, change.content));
      return Finish(next, current);
    }
    case BodyMode::kCopy: {
      std::string ext = ExtensionOf(change.source);
      if (ext == ".bin") ext = BodyExtension(content_type, ".bin");
      std::string next = NewBodyPath(folder, base, ext);
      VT_RETURN_IF_ERROR(CopyFileAtomic(change.source, next));
      return Finish(next, current);
    }
    case BodyMode::kRemove:
      VT_RETURN_IF_ERROR(RemoveBody(current));
      return std::string();
    case BodyMode::kStream:
      if (change.reader == nullptr) return base::Fail("прочитать тело: нет потока тела");
      return WriteStream(folder, base, current, content_type, *change.reader);
    case BodyMode::kKeep:
    default:
      return KeepBody(folder, base, current);
  }
}

std::string BodyBase(std::string_view rule_path, std::string_view suffix) {
  std::string name = base::BaseName(rule_path);
  if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  return name;
}

std::string ResolveBody(std::string_view folder, std::string_view stored) {
  if (stored.empty() || stored.find_first_of("/\\") != std::string_view::npos ||
      stored.find(".body") == std::string_view::npos || stored.front() == '.') {
    return "";
  }
  return base::JoinPath(folder, stored);
}

base::Result<OpenedBodyFile> OpenBody(std::string_view path) {
  base::Result<safefs::File> f = OpenBodySource(path);
  if (!f) return base::Fail(base::Wrap("открыть файл тела", f.error()));
  OpenedBodyFile out;
  out.size = f->Size();
  out.file = std::move(*f);
  return out;
}

base::Result<BodyInfo> ReadBody(std::string_view path) {
  if (path.empty()) return BodyInfo{};
  VT_ASSIGN_OR_RETURN(OpenedBodyFile opened, OpenBody(path));
  BodyInfo info;
  info.name = base::BaseName(path);
  info.size = opened.size;
  info.content_type = BodyContentType(path);
  if (IsTextBodyExtension(ExtensionOf(path)) && info.size <= kMaxTextBody) {
    std::string bytes;
    std::string chunk(kCopyChunk, '\0');
    while (bytes.size() <= static_cast<size_t>(kMaxTextBody)) {
      size_t room = std::min(chunk.size(), static_cast<size_t>(kMaxTextBody) + 1 - bytes.size());
      base::Result<size_t> n = opened.file.Read(chunk.data(), room);
      if (!n) return base::Fail(base::Wrap("прочитать файл тела", n.error()));
      if (*n == 0) break;
      bytes.append(chunk.data(), *n);
    }
    if (bytes.size() <= static_cast<size_t>(kMaxTextBody) && base::ValidUtf8(bytes)) {
      info.text = std::move(bytes);
      info.is_text = true;
    }
  }
  return info;
}

std::string BodyContentType(std::string_view path) {
  std::string ext = LowerExtension(path);
  return ext.empty() ? "" : ExtensionMediaType(ext);
}

}  // namespace vantrell::platform::storage::vault
