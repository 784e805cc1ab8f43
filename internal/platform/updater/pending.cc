#include "internal/platform/updater/pending.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/platform/safefs/safefs.h"
#include "internal/platform/updater/write_full.h"

namespace vantrell::platform::updater {
namespace {

constexpr int64_t kMaxRecord = 1 << 20;

base::Result<Pending> Decode(std::string_view text) {
  VT_ASSIGN_OR_RETURN(base::json::Value v, base::json::Parse(text));
  if (!v.is_object()) return base::Fail(base::json::TypeError("", v, "object"));
  VT_ASSIGN_OR_RETURN(base::json::ObjectReader r, base::json::ObjectReader::Of(v));
  Pending p;
  VT_RETURN_IF_ERROR(r.Read("from", p.from));
  VT_RETURN_IF_ERROR(r.Read("to", p.to));
  VT_RETURN_IF_ERROR(r.Read("installation", p.installation));
  VT_RETURN_IF_ERROR(r.Read("backup", p.backup));
  VT_RETURN_IF_ERROR(r.Read("launches", p.launches));
  std::string at;
  VT_RETURN_IF_ERROR(r.Read("installedAt", at));
  if (!at.empty()) {
    VT_ASSIGN_OR_RETURN(p.installed_at, base::ParseRfc3339(at));
  }
  return p;
}

std::string Encode(const Pending& p) {
  base::json::Object o;
  o["from"] = p.from;
  o["to"] = p.to;
  o["installation"] = p.installation;
  o["backup"] = p.backup;
  o["launches"] = p.launches;
  o["installedAt"] = base::FormatRfc3339Nano(p.installed_at);
  return base::json::Write(o, base::json::Indent::kTwoSpaces);
}

base::Status WriteTemp(const std::string& tmp, std::string_view data) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(base::PathError("open", tmp, errno));
  base::Status st = ::fchmod(fd, 0600) == 0
                        ? base::Ok()
                        : base::Status(base::Fail(base::PathError("chmod", tmp, errno)));
  if (st) st = WriteFull(fd, data, tmp);
  if (st && ::fsync(fd) != 0) st = base::Fail(base::PathError("fsync", tmp, errno));
  if (::close(fd) != 0 && st) st = base::Fail(base::PathError("close", tmp, errno));
  return st;
}

}  // namespace

Installation Pending::Target() const { return InstallationAt(installation); }

base::Status Pending::CheckBackup() const {
  Installation target{installation, Kind::kFile};
  if (installation.empty() || !base::IsAbsPath(installation) ||
      backup != target.Sibling("previous")) {
    return base::Fail(base::Errorf("чужой путь резервной копии: {}", backup));
  }
  return base::Ok();
}

base::Result<std::optional<Pending>> ReadPending(const std::string& path) {
  auto text = safefs::ReadFile(path, kMaxRecord);
  if (!text) {
    if (base::IsNotExist(text.error())) return std::optional<Pending>();
    return base::Fail(base::Wrap("прочитать сведения об установке обновления", text.error()));
  }
  auto record = Decode(*text);
  if (!record) {
    return base::Fail(base::Wrap("разобрать сведения об установке обновления", record.error()));
  }
  return std::optional<Pending>(std::move(*record));
}

base::Status WritePending(const std::string& path, const Pending& record) {
  std::string data = Encode(record);
  std::string tmp = path + ".tmp";
  auto written = [&]() -> base::Status {
    VT_RETURN_IF_ERROR(base::MkdirAll(base::DirName(path), 0700));
    return WriteTemp(tmp, data);
  }();
  if (!written) {
    (void)::unlink(tmp.c_str());
    return base::Fail(base::Wrap("записать сведения об установке обновления", written.error()));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    (void)::unlink(tmp.c_str());
    return base::Fail(base::LinkError("rename", tmp, path, err));
  }
  // The record is what a later start trusts about the disk: it is durable before the caller
  // goes on.
  std::string folder = base::DirName(path);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return base::Ok();
}

base::Status RemovePending(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return base::Fail(base::PathError("remove", path, errno));
  }
  return base::Ok();
}

}  // namespace vantrell::platform::updater
