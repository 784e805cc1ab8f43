#include "internal/platform/updater/download.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/platform/updater/feed.h"
#include "internal/platform/updater/transport.h"
#include "internal/platform/updater/write_full.h"

namespace vantrell::platform::updater {
namespace {

constexpr size_t kHashChunk = 1 << 20;

// A regular file of the artifact's size and digest; a read failure is no match.
bool Matches(const std::string& path, const domain::update::Artifact& artifact) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != artifact.size) {
    return false;
  }
  auto digest = FileSHA256(path);
  return digest && *digest == artifact.sha256;
}

// One transfer into the partial file: from its size with a Range request, or from zero.
base::Status Transfer(const base::Context& ctx, const HttpClient& http, const std::string& url,
                      const std::string& user_agent, int64_t size, const std::string& partial,
                      const Progress& progress) {
  int64_t offset = 0;
  struct stat st;
  if (lstat(partial.c_str(), &st) == 0 && S_ISREG(st.st_mode)) offset = st.st_size;
  if (offset >= size) {
    ::unlink(partial.c_str());
    offset = 0;
  }
  Headers headers = {{"User-Agent", user_agent}};
  if (offset > 0) headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");

  int fd = -1;
  int64_t done = offset;
  std::string status_line;
  auto on_response = [&](const Response& r) -> base::Result<bool> {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    if (r.status == 200) {
      offset = 0;
      done = 0;
      flags |= O_TRUNC;
    } else if (r.status == 206) {
      flags |= O_APPEND;
    } else {
      status_line = r.status_line;
      return false;
    }
    fd = ::open(partial.c_str(), flags, 0600);
    if (fd < 0) {
      return base::Fail(
          base::Wrap("открыть файл загрузки", base::PathError("open", partial, errno)));
    }
    return true;
  };
  auto sink = [&](std::string_view chunk) -> base::Result<bool> {
    int64_t room = size - done;
    if (static_cast<int64_t>(chunk.size()) > room) chunk = chunk.substr(0, room);
    if (!chunk.empty()) {
      VT_RETURN_IF_ERROR(WriteFull(fd, chunk, partial));
      done += static_cast<int64_t>(chunk.size());
      progress(done, size);
    }
    return done < size;
  };
  auto got = http.Get(ctx, url, headers, CheckTransportText, on_response, sink);
  base::Status closed = base::Ok();
  if (fd >= 0 && ::close(fd) != 0) closed = base::Fail(base::PathError("close", partial, errno));
  if (!got) {
    switch (got.error().at) {
      case FailedAt::kResponse:
      case FailedAt::kBody:
        return base::Fail(base::Wrap("скачать сборку", got.error().error));
      default:
        return base::Fail(got.error().error);
    }
  }
  if (!status_line.empty()) {
    return base::Fail(base::Errorf("сервер обновлений ответил {}", status_line));
  }
  if (!closed) return base::Fail(base::Wrap("записать сборку", closed.error()));
  if (done != size)
    return base::Fail(base::Errorf("загрузка оборвалась на {} из {} байт", done, size));
  return base::Ok();
}

}  // namespace

std::string ArchiveFileName(std::string_view version, std::string_view platform_key) {
  return fmt::format("Vantrell-{}-{}.tar.gz", version, platform_key);
}

std::string PartialPath(std::string_view target) { return std::string(target) + ".part"; }

base::Result<std::string> FileSHA256(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  base::Sha256Hasher hasher;
  std::vector<char> buf(kHashChunk);
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::Fail(base::PathError("read", path, err));
    }
    if (n == 0) break;
    hasher.Update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  base::Sha256Digest d = hasher.Finish();
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

void RemoveStaleDownloads(const std::string& folder, const std::string& target) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  std::string keep = base::CleanPath(target), keep_part = PartialPath(keep);
  for (const std::string& name : names) {
    std::string path = base::JoinPath(folder, name);
    if (path == keep || path == keep_part) continue;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);  // does not follow links
  }
}

base::Status Downloader::Fetch(const base::Context& ctx, const std::string& url,
                               const domain::update::Artifact& artifact, const std::string& target,
                               const Progress& progress) const {
  // A missing callback reports to no one rather than throwing.
  const Progress report = progress ? progress : [](int64_t, int64_t) {};
  if (Matches(target, artifact)) {
    report(artifact.size, artifact.size);
    return base::Ok();
  }
  if (auto st = base::MkdirAll(base::DirName(target), 0700); !st) {
    return base::Fail(base::Wrap("создать каталог загрузки", st.error()));
  }
  static const HttpClient kDefault(ClientOptions{{}, "", kDownloadStall});
  const HttpClient& http = client ? *client : kDefault;
  std::string partial = PartialPath(target);
  VT_RETURN_IF_ERROR(Transfer(ctx, http, url, user_agent, artifact.size, partial, report));
  if (!Matches(partial, artifact)) {
    ::unlink(partial.c_str());
    return base::Fail(ErrChecksumMismatch);
  }
  if (std::rename(partial.c_str(), target.c_str()) != 0) {
    return base::Fail(base::Wrap("сохранить скачанную сборку",
                                 base::LinkError("rename", partial, target, errno)));
  }
  return base::Ok();
}

}  // namespace vantrell::platform::updater
