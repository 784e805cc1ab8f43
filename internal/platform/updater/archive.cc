#include "internal/platform/updater/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <memory>
#include <optional>

#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/base/text.h"
#include "internal/platform/safefs/safefs.h"
#include "internal/platform/updater/write_full.h"

namespace vantrell::platform::updater {
namespace {

constexpr size_t kBlock = 1 << 20;

struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// libarchive's own error numbers (its private header): a damaged stream, a format it does
// not know, a misuse of the library.
constexpr int kArchiveErrnoMisc = -1;
constexpr int kArchiveErrnoFileFormat = EILSEQ;
constexpr int kArchiveErrnoProgrammer = EINVAL;

// The cause of a libarchive failure in the program's words, told by the status and the
// library's error number (its English text is not shown, only logged). A system error keeps
// its errno.
base::Error TranslateArchiveError(struct archive* a, int status) {
  struct Cause {
    int err;
    const char* text;
  };
  static constexpr Cause kCauses[] = {
      {kArchiveErrnoMisc, "архив обрезан или повреждён"},
      {kArchiveErrnoFileFormat, "формат архива не распознан"},
      {kArchiveErrnoProgrammer, "библиотека распаковки вызвана с ошибкой"},
      {ENOMEM, "не хватило памяти"},
  };
  int err = archive_errno(a);
  if (status == ARCHIVE_FAILED && err == kArchiveErrnoMisc) {
    return base::Error::New("запись архива повреждена");
  }
  for (const Cause& c : kCauses) {
    if (c.err == err) return base::Error::New(c.text);
  }
  if (err > 0) return base::SyscallError("read", err);
  return base::Error::New("архив обрезан или повреждён");
}

base::Error ArchiveError(struct archive* a, int status = ARCHIVE_FATAL) {
  const char* said = archive_error_string(a);
  return TranslateArchiveError(a, status).WithOriginal(fmt::format(
      "libarchive {} (errno {}): {}", status, archive_errno(a), said != nullptr ? said : ""));
}

// The path inside `dest` that an entry name stands for, or nothing when the name leaves it.
std::optional<std::string> SafeJoin(const std::string& dest, std::string_view name) {
  if (name.find('\\') != std::string_view::npos) return std::nullopt;
  std::string_view n = name;
  if (n.starts_with("./")) n.remove_prefix(2);
  std::string clean = base::CleanPath(n);
  if (clean == "." || clean == ".." || clean.starts_with("../") || clean.starts_with("/")) {
    return std::nullopt;
  }
  std::string joined = dest + "/" + clean;
  if (!safefs::Within(dest, joined)) return std::nullopt;
  return joined;
}

// Whether a part of the name is longer than a file name may be, or the whole path longer
// than a path may be.
bool LongerThanTheSystemTakes(const std::string& dest, std::string_view name) {
  if (dest.size() + 1 + name.size() >= PATH_MAX) return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (end - start > NAME_MAX) return true;
    start = end + 1;
  }
  return false;
}

base::Status ExtractFile(struct archive* a, struct archive_entry* entry, const std::string& target,
                         std::string& buf) {
  VT_RETURN_IF_ERROR(base::MkdirAll(base::DirName(target), 0755));
  mode_t mode = (archive_entry_perm(entry) & 0777) | 0600;
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return base::Fail(base::PathError("open", target, errno));
  base::Status copied = base::Ok();
  while (true) {
    la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n < 0) {
      copied = base::Fail(ArchiveError(a, static_cast<int>(n)));
      break;
    }
    if (n == 0) break;
    copied = WriteFull(fd, std::string_view(buf.data(), static_cast<size_t>(n)), target);
    if (!copied) break;
  }
  std::vector<base::Error> errors;
  if (!copied) errors.push_back(copied.error());
  if (::close(fd) != 0) errors.push_back(base::PathError("close", target, errno));
  return base::Join(std::move(errors));
}

base::Status ExtractLink(const std::string& dest, std::string_view clean_name,
                         const std::string& target, std::string_view text) {
  if (text.starts_with('/')) return base::Fail(ErrUnsafeArchive);
  // The place the link points to must itself lie inside the folder.
  std::string pointed = base::JoinPath(base::DirName(clean_name), text);
  if (!SafeJoin(dest, pointed)) return base::Fail(ErrUnsafeArchive);
  VT_RETURN_IF_ERROR(base::MkdirAll(base::DirName(target), 0755));
  std::string link_text(text);
  if (::symlink(link_text.c_str(), target.c_str()) != 0) {
    return base::Fail(base::LinkError("symlink", link_text, target, errno));
  }
  return base::Ok();
}

base::Status ExtractEntry(struct archive* a, struct archive_entry* entry, const std::string& dest,
                          std::string& buf) {
  const char* raw_name = archive_entry_pathname(entry);
  std::string name = raw_name != nullptr ? raw_name : "";
  auto unsupported = [&] {
    return base::Fail(
        base::Errorf("архив сборки содержит запись неподдерживаемого вида: {}", name));
  };
  // A name the system cannot hold is refused for what it is, not as leaving the folder.
  if (LongerThanTheSystemTakes(dest, name)) {
    return base::Fail(base::Errorf("архив сборки содержит запись со слишком длинным именем: {}…",
                                   base::TruncateRunes(name, 64)));
  }
  std::optional<std::string> target = SafeJoin(dest, name);
  if (raw_name == nullptr || !target) return base::Fail(ErrUnsafeArchive);
  // libarchive reports hard links and sparse files as regular files.
  if (archive_entry_hardlink(entry) != nullptr || archive_entry_sparse_count(entry) > 0) {
    return unsupported();
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      return ExtractFile(a, entry, *target, buf);
    case AE_IFDIR:
      return base::MkdirAll(*target, 0755);
    case AE_IFLNK: {
      const char* text = archive_entry_symlink(entry);
      std::string_view clean = std::string_view(*target).substr(dest.size() + 1);
      return ExtractLink(dest, clean, *target, text != nullptr ? text : "");
    }
    default:
      return unsupported();
  }
}

}  // namespace

base::Status Extract(const std::string& archive, const std::string& dest) {
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return base::Fail(base::Wrap("открыть архив сборки", base::PathError("open", archive, errno)));
  }
  std::unique_ptr<struct archive, ArchiveDeleter> a(archive_read_new());
  if (!a) {
    ::close(fd);
    return base::Fail(base::Wrap("распаковать архив сборки", base::Error::New("out of memory")));
  }
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (int r = archive_read_open_fd(a.get(), fd, kBlock); r != ARCHIVE_OK) {
    base::Error e = ArchiveError(a.get(), r);
    a.reset();
    ::close(fd);
    return base::Fail(base::Wrap("распаковать архив сборки", e));
  }
  auto finish = [&](base::Status st) {
    a.reset();
    ::close(fd);
    return st;
  };
  // Without a gzip header no filter takes the stream and libarchive would read it raw.
  if (archive_filter_count(a.get()) < 2 || archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) {
    return finish(
        base::Fail(base::Wrap("распаковать архив сборки", base::Error::New("архив не сжат gzip"))));
  }
  std::string buf(kBlock, '\0');
  int64_t total = 0;
  while (true) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return finish(base::Ok());
    if (r < ARCHIVE_WARN) {
      return finish(base::Fail(base::Wrap("прочитать архив сборки", ArchiveError(a.get(), r))));
    }
    int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (declared < 0 || declared > kMaxUnpacked - total) {
      return finish(base::Fail("архив сборки распаковывается в слишком большой объём"));
    }
    total += declared;
    if (auto st = ExtractEntry(a.get(), entry, dest, buf); !st) return finish(st);
  }
}

}  // namespace vantrell::platform::updater
