#include "internal/platform/storage/vault/monitors.h"

#include <map>

#include "internal/base/crypto.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/platform/storage/vault/files.h"

namespace vantrell::platform::storage::vault {
namespace uptime = domain::uptime;
namespace {

base::Result<uptime::MonitorEntry> ReadEntry(const std::string& path) {
  uptime::MonitorEntry e;
  VT_RETURN_IF_ERROR(
      ReadJSON(path, [&](const base::json::Value& v) { return uptime::FromJson(v, e); }));
  return e;
}

using Listed = Monitors::Listed;

// A file as a listing takes it: normalised and checked by the rules a save applies, so that
// a hand-written file is never scheduled unchecked.
std::optional<Listed> ReadListed(const std::string& path) {
  base::Result<uptime::MonitorEntry> read = ReadEntry(path);
  Listed out;
  if (!read) {
    out.problem = read.error().Text();
    return out;
  }
  out.entry = read->Normalize();
  if (out.entry.monitor.id.empty()) {
    out.problem = ErrMonitorNoID.Text();
  } else if (base::Status st = out.entry.Validate(); !st) {
    out.problem = st.error().Text();
  }
  return out;
}

uptime::Node MonitorNode(const uptime::MonitorEntry& e, const std::string& folder) {
  return uptime::Node{e.monitor.id,
                      std::string(uptime::kNodeMonitor),
                      e.monitor.name,
                      folder,
                      e.request.method,
                      e.request.url,
                      e.monitor.paused,
                      {},
                      ""};
}

// A file that is not checked, under an identifier of its own ("file:" and its path in the
// store) unless it has a usable one, and its file name when it has no name.
uptime::Node ProblemNode(const uptime::MonitorEntry& e, const std::string& id,
                         const std::string& path, const std::string& folder, std::string problem) {
  uptime::Node n = MonitorNode(e, folder);
  n.id = id;
  if (base::TrimSpace(n.name).empty()) {
    std::string file = base::BaseName(path);
    n.name = file.substr(0, file.size() - kMonitorSuffix.size());
  }
  n.problem = std::move(problem);
  return n;
}

uptime::Node FolderNode(const std::string& name, const std::string& path,
                        std::vector<uptime::Node> children) {
  return uptime::Node{"folder:" + path,
                      std::string(uptime::kNodeFolder),
                      name,
                      path,
                      "",
                      "",
                      false,
                      std::move(children),
                      ""};
}

}  // namespace

Monitors::Monitors(std::string root, std::chrono::nanoseconds settle)
    : index_(
          base::CleanPath(root), std::string(kMonitorSuffix),
          {uptime::ErrMonitorNotFound, "удалить монитор", "удалить прежний файл монитора",
           "перенести монитор"},
          [this]() -> base::Status {
            VT_RETURN_IF_ERROR(Scan(nullptr));
            return base::Ok();
          },
          uptime::MonitorEntryKeys()),
      folders_{
          index_.Root(),          [](std::string_view name) { return uptime::ValidateName(name); },
          ErrMonitorFolderExists, ErrMonitorFolderNotFound,
          ErrOutsideMonitors,     ErrMonitorFolderIntoItself},
      read_(settle) {}

base::Result<std::vector<uptime::Node>> Monitors::Scan(std::vector<uptime::MonitorEntry>* list) {
  TreeReader<uptime::Node> reader;
  // The checked monitors by path, in the order read; a renewed copy replaces its entry.
  std::map<std::string, uptime::MonitorEntry> entries;
  std::vector<std::string> order;
  reader.file = [this, &entries, &order](
                    const std::string& path,
                    const std::string& folder) -> std::optional<ReadNode<uptime::Node>> {
    std::shared_ptr<const Listed> read = read_.Get(path, ReadListed);
    if (!read) return std::nullopt;
    const std::string rel =
        folder.empty() ? base::BaseName(path) : folder + "/" + base::BaseName(path);
    const uptime::MonitorEntry& e = read->entry;
    if (!read->problem.empty()) {
      // Still found by its identifier when it has one, so that it can be opened, corrected or
      // deleted; never scheduled. It claims the identifier only as a way to find it: a
      // readable file holding the same one keeps it.
      const std::string id = e.monitor.id.empty() ? "file:" + rel : e.monitor.id;
      return ReadNode<uptime::Node>{id, ProblemNode(e, id, path, folder, read->problem), false,
                                    false, "file:" + rel};
    }
    std::string file = base::BaseName(path);
    file.resize(file.size() - kMonitorSuffix.size());
    entries.insert_or_assign(path, e);
    order.push_back(path);
    return ReadNode<uptime::Node>{e.monitor.id, MonitorNode(e, folder), true,
                                  file == Slugify(e.monitor.name)};
  };
  reader.renew = [this, &entries](
                     const std::string& path, const std::string& folder,
                     ReadNode<uptime::Node> copy) -> std::optional<ReadNode<uptime::Node>> {
    // A copy of another monitor's file (the natural way to make a second one): it becomes a
    // monitor of its own, with a new identifier written into it, so that it is checked by
    // itself and its history is its own.
    auto it = entries.find(path);
    if (it == entries.end()) return std::nullopt;
    uptime::MonitorEntry renewed = it->second;
    renewed.monitor.id = base::NewUuid();
    if (base::Status st = PrepareStoreFolder(index_.Root());
        !st || !RewriteJSON(path, ToJson(renewed), uptime::MonitorEntryKeys())) {
      const std::string rel =
          folder.empty() ? base::BaseName(path) : folder + "/" + base::BaseName(path);
      entries.erase(it);
      return ReadNode<uptime::Node>{"file:" + rel,
                                    ProblemNode(renewed, "file:" + rel, path, folder,
                                                std::string(ErrDuplicateMonitorID.Text())),
                                    false, false, "file:" + rel};
    }
    it->second = renewed;
    copy.id = renewed.monitor.id;
    copy.node.id = renewed.monitor.id;
    return copy;
  };
  reader.folder = FolderNode;
  reader.finished = [this] { read_.Sweep(); };
  VT_ASSIGN_OR_RETURN(std::vector<uptime::Node> tree, index_.Scan(reader));
  if (list != nullptr) {
    for (const std::string& path : order) {
      auto it = entries.find(path);
      if (it == entries.end()) continue;
      list->push_back(it->second);
      list->back().folder = index_.FolderOf(path);
    }
  }
  return tree;
}

base::Result<std::vector<uptime::Node>> Monitors::Tree(const base::Context&) {
  return Scan(nullptr);
}

base::Result<std::vector<uptime::MonitorEntry>> Monitors::List(const base::Context&) {
  std::vector<uptime::MonitorEntry> list;
  VT_RETURN_IF_ERROR(Scan(&list));
  return list;
}

base::Result<uptime::MonitorEntry> Monitors::Get(const base::Context&,
                                                 const uptime::MonitorID& id) {
  VT_ASSIGN_OR_RETURN(std::string path, index_.Locate(id));
  base::Result<uptime::MonitorEntry> read = ReadEntry(path);
  if (!read) return base::Fail(base::Wrapf(read.error(), "прочитать монитор {}", id));
  uptime::MonitorEntry e = read->Normalize();
  e.folder = index_.FolderOf(path);
  return e;
}

base::Result<uptime::MonitorEntry> Monitors::Save(const base::Context&, std::string_view folder,
                                                  const uptime::MonitorEntry& entry) {
  return Write(folder, entry, FileIndex::Identity::kAny);
}

base::Result<uptime::MonitorEntry> Monitors::SaveNew(const base::Context&, std::string_view folder,
                                                     const uptime::MonitorEntry& entry) {
  return Write(folder, entry, FileIndex::Identity::kJustMade);
}

base::Result<uptime::MonitorEntry> Monitors::Write(std::string_view folder,
                                                   const uptime::MonitorEntry& entry,
                                                   FileIndex::Identity identity) {
  uptime::MonitorEntry e = entry.Normalize();
  VT_RETURN_IF_ERROR(e.Validate());
  if (e.monitor.id.empty()) return base::Fail(ErrMonitorNoID);
  // An existing monitor stays in its folder; a new name renames its file there.
  VT_ASSIGN_OR_RETURN(std::string path,
                      index_.Save(
                          e.monitor.id, Slugify(e.monitor.name), ToJson(e),
                          [this, folder] { return folders_.Within(folder); }, identity));
  e.folder = index_.FolderOf(path);
  return e;
}

base::Status Monitors::Delete(const base::Context&, const uptime::MonitorID& id) {
  return index_.Delete(id);
}

base::Status Monitors::Move(const base::Context&, const uptime::MonitorID& id,
                            std::string_view folder) {
  // The file keeps its base name; it is not derived again from the monitor's name.
  return index_.Move(
      id, [this, folder] { return folders_.Within(folder); },
      [](const std::string& path) -> base::Result<std::string> {
        std::string name = base::BaseName(path);
        name.resize(name.size() - kMonitorSuffix.size());
        return name;
      });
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
  index_.Clear();
  return renamed;
}

base::Result<std::string> Monitors::MoveFolder(const base::Context&, std::string_view path,
                                               std::string_view parent) {
  VT_ASSIGN_OR_RETURN(std::string moved, folders_.Move(path, parent));
  index_.Clear();
  return moved;
}

base::Status Monitors::DeleteFolder(const base::Context&, std::string_view path) {
  VT_RETURN_IF_ERROR(folders_.Remove(path));
  index_.Clear();
  return base::Ok();
}

}  // namespace vantrell::platform::storage::vault
