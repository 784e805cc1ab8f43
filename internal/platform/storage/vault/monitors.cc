#include "internal/platform/storage/vault/monitors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal/base/dir.h"
#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/base/text.h"
#include "internal/platform/storage/vault/files.h"

namespace vantrell::platform::storage::vault {
namespace uptime = domain::uptime;
namespace {

bool IsMonitorFile(std::string_view name) {
  return name.size() > kMonitorSuffix.size() && name.ends_with(kMonitorSuffix);
}

base::Status FolderRule(std::string_view name) { return uptime::ValidateName(name); }

base::Result<uptime::MonitorEntry> ReadEntry(const std::string& path) {
  uptime::MonitorEntry e;
  VT_RETURN_IF_ERROR(
      ReadJSON(path, [&](const base::json::Value& v) { return uptime::FromJson(v, e); }));
  return e;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

base::Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return base::Fail(base::PathError("unlink", path, errno));
  return base::Ok();
}

}  // namespace

Monitors::Monitors(std::string root)
    : root_(base::CleanPath(root)),
      folders_{root_,
               FolderRule,
               ErrMonitorFolderExists,
               ErrMonitorFolderNotFound,
               ErrOutsideMonitors,
               ErrMonitorFolderIntoItself} {}

base::Status Monitors::ReadFolder(const std::string& abs, const std::string& rel,
                                  std::vector<uptime::Node>& nodes,
                                  std::vector<uptime::MonitorEntry>& list) {
  auto entries = base::ReadDir(abs, rel.empty());
  if (!entries) return base::Fail(base::Wrapf(entries.error(), "прочитать каталог {}", rel));
  std::vector<uptime::Node> folders;
  std::vector<uptime::Node> files;
  for (const base::DirEntry& d : *entries) {
    if (IsHidden(d.name)) continue;
    const std::string child = base::JoinPath(abs, d.name);
    if (d.folder) {
      uptime::Node f;
      f.path = rel.empty() ? d.name : rel + "/" + d.name;
      f.id = "folder:" + f.path;
      f.kind = std::string(uptime::kNodeFolder);
      f.name = d.name;
      VT_RETURN_IF_ERROR(ReadFolder(child, f.path, f.children, list));
      folders.push_back(std::move(f));
      continue;
    }
    if (!IsMonitorFile(d.name)) continue;
    auto read = ReadEntry(child);
    if (!read || read->monitor.id.empty()) continue;  // hand-edited files are read leniently
    uptime::MonitorEntry e = read->Normalize();
    e.folder = rel;
    index_.insert_or_assign(e.monitor.id, child);
    uptime::Node n;
    n.id = e.monitor.id;
    n.kind = std::string(uptime::kNodeMonitor);
    n.name = e.monitor.name;
    n.path = rel;
    n.method = e.request.method;
    n.url = e.request.url;
    n.paused = e.monitor.paused;
    files.push_back(std::move(n));
    list.push_back(std::move(e));
  }
  auto by_lower_name = [](const uptime::Node& a, const uptime::Node& b) {
    return base::ToLower(a.name) < base::ToLower(b.name);
  };
  std::stable_sort(folders.begin(), folders.end(), by_lower_name);
  std::stable_sort(files.begin(), files.end(), by_lower_name);
  for (auto& f : folders) nodes.push_back(std::move(f));
  for (auto& f : files) nodes.push_back(std::move(f));
  return base::Ok();
}

base::Result<Monitors::Scan> Monitors::ScanAll() {
  std::lock_guard lock(mu_);
  index_.clear();
  Scan s;
  struct stat st;
  if (::stat(root_.c_str(), &st) != 0 && errno == ENOENT) return s;
  VT_RETURN_IF_ERROR(ReadFolder(root_, "", s.tree, s.list));
  return s;
}

base::Result<std::vector<uptime::Node>> Monitors::Tree(const base::Context&) {
  VT_ASSIGN_OR_RETURN(Scan s, ScanAll());
  return std::move(s.tree);
}

base::Result<std::vector<uptime::MonitorEntry>> Monitors::List(const base::Context&) {
  VT_ASSIGN_OR_RETURN(Scan s, ScanAll());
  return std::move(s.list);
}

void Monitors::Remember(const uptime::MonitorID& id, std::string path) {
  std::lock_guard lock(mu_);
  index_.insert_or_assign(id, std::move(path));
}

void Monitors::ForgetIndex() {
  std::lock_guard lock(mu_);
  index_.clear();
}

base::Result<std::string> Monitors::Locate(const uptime::MonitorID& id) {
  {
    std::lock_guard lock(mu_);
    auto it = index_.find(id);
    if (it != index_.end() && Exists(it->second)) return it->second;
  }
  VT_RETURN_IF_ERROR(ScanAll());
  std::lock_guard lock(mu_);
  auto it = index_.find(id);
  if (it == index_.end()) return base::Fail(uptime::ErrMonitorNotFound);
  return it->second;
}

base::Result<uptime::MonitorEntry> Monitors::Get(const base::Context&,
                                                 const uptime::MonitorID& id) {
  VT_ASSIGN_OR_RETURN(std::string path, Locate(id));
  auto read = ReadEntry(path);
  if (!read) return base::Fail(base::Wrapf(read.error(), "прочитать монитор {}", id));
  uptime::MonitorEntry e = read->Normalize();
  e.folder = RelativeTo(root_, base::DirName(path));
  return e;
}

base::Result<uptime::MonitorEntry> Monitors::Save(const base::Context&, std::string_view folder,
                                                  const uptime::MonitorEntry& entry) {
  uptime::MonitorEntry e = entry.Normalize();
  VT_RETURN_IF_ERROR(e.Validate());
  if (e.monitor.id.empty()) return base::Fail(ErrMonitorNoID);
  const std::string slug = Slugify(e.monitor.name);
  auto current = Locate(e.monitor.id);
  if (current) {
    // An existing monitor stays in its folder; a new name renames its file there.
    const std::string dir = base::DirName(*current);
    e.folder = RelativeTo(root_, dir);
    std::string target = base::JoinPath(dir, slug + std::string(kMonitorSuffix));
    if (target != *current) {
      VT_ASSIGN_OR_RETURN(target, UniquePath(dir, slug, kMonitorSuffix, [&](const std::string& p) {
                            return p == *current || FileIsFree(p);
                          }));
    }
    VT_RETURN_IF_ERROR(WriteJSON(target, ToJson(e)));
    if (target != *current) {
      if (auto st = RemoveFile(*current); !st)
        return base::Fail(base::Wrap("удалить прежний файл монитора", st.error()));
    }
    Remember(e.monitor.id, target);
    return e;
  }
  if (!base::Is(current.error(), uptime::ErrMonitorNotFound)) return base::Fail(current.error());
  auto dir = Within(root_, folder);
  if (!dir) return base::Fail(ErrOutsideMonitors);
  if (auto st = base::MkdirAll(*dir, 0755); !st)
    return base::Fail(base::Wrap("создать папку", st.error()));
  VT_ASSIGN_OR_RETURN(std::string target, UniquePath(*dir, slug, kMonitorSuffix, FileIsFree));
  e.folder = RelativeTo(root_, *dir);
  VT_RETURN_IF_ERROR(WriteJSON(target, ToJson(e)));
  Remember(e.monitor.id, target);
  return e;
}

base::Status Monitors::Delete(const base::Context&, const uptime::MonitorID& id) {
  VT_ASSIGN_OR_RETURN(std::string path, Locate(id));
  if (::unlink(path.c_str()) != 0)
    return base::Fail(base::Wrap("удалить монитор", base::PathError("unlink", path, errno)));
  std::lock_guard lock(mu_);
  index_.erase(id);
  return base::Ok();
}

base::Status Monitors::Move(const base::Context&, const uptime::MonitorID& id,
                            std::string_view folder) {
  VT_ASSIGN_OR_RETURN(std::string path, Locate(id));
  auto dir = Within(root_, folder);
  if (!dir) return base::Fail(ErrOutsideMonitors);
  if (*dir == base::DirName(path)) return base::Ok();
  if (auto st = base::MkdirAll(*dir, 0755); !st)
    return base::Fail(base::Wrap("создать папку", st.error()));
  // The file keeps its base name; it is not derived again from the monitor's name.
  std::string name = base::BaseName(path);
  name.resize(name.size() - kMonitorSuffix.size());
  VT_ASSIGN_OR_RETURN(std::string target, UniquePath(*dir, name, kMonitorSuffix, FileIsFree));
  if (auto st = RenameNoReplace(path, target); !st)
    return base::Fail(base::Wrap("перенести монитор", st.error()));
  Remember(id, target);
  return base::Ok();
}

base::Result<std::string> Monitors::CreateFolder(const base::Context&, std::string_view parent,
                                                 std::string_view name) {
  return folders_.Create(parent, name);
}

base::Result<std::string> Monitors::EnsureFolder(std::string_view parent, std::string_view name) {
  return folders_.Ensure(parent, name);
}

base::Result<std::string> Monitors::RenameFolder(const base::Context&, std::string_view path,
                                                 std::string_view name) {
  VT_ASSIGN_OR_RETURN(std::string renamed, folders_.Rename(path, name));
  ForgetIndex();
  return renamed;
}

base::Result<std::string> Monitors::MoveFolder(const base::Context&, std::string_view path,
                                               std::string_view parent) {
  VT_ASSIGN_OR_RETURN(std::string moved, folders_.Move(path, parent));
  ForgetIndex();
  return moved;
}

base::Status Monitors::DeleteFolder(const base::Context&, std::string_view path) {
  VT_RETURN_IF_ERROR(folders_.Remove(path));
  ForgetIndex();
  return base::Ok();
}

}  // namespace vantrell::platform::storage::vault
