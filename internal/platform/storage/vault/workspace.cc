#include "internal/platform/storage/vault/workspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "internal/base/names.h"
#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/base/time.h"
#include "internal/platform/safefs/safefs.h"
#include "internal/platform/storage/vault/breakpoints.h"
#include "internal/platform/storage/vault/files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace json = base::json;
using domain::workspace::CaptureRules;
using domain::workspace::Workspace;

// The service-folder files under the layout check, in the order they are checked.
constexpr std::string_view kDatabaseWal = "workspace.db-wal";
constexpr std::string_view kDatabaseShm = "workspace.db-shm";

// The content folders a manifest write creates, in this order ("monitors" is made by its
// store when it first saves).
constexpr std::string_view kCreatedFolders[] = {kCollectionsFolder, kEnvironmentsFolder,
                                                kNotesFolder, kMocksFolder, kMockServersFolder};

// The refusal of an entry of the layout, named by what is really there: a link, a file where
// a folder belongs (or the other way round), or an entry that cannot be examined at all.
base::Error Unsafe(std::string_view relative, const base::Error& cause) {
  if (base::Is(cause, safefs::ErrNotDirectory)) {
    return base::Error::Wrapping(fmt::format("{} ({})", kLayoutNotFolder, relative),
                                 ErrUnsafeLayout);
  }
  if (base::Is(cause, safefs::ErrNotRegular)) {
    return base::Error::Wrapping(fmt::format("{} ({})", kLayoutNotFile, relative), ErrUnsafeLayout);
  }
  if (!base::Is(cause, safefs::ErrSymlink)) {
    return base::Wrapf(cause, "проверить {} в папке пространства", relative);
  }
  return base::Error::Wrapping(fmt::format("{} ({})", ErrUnsafeLayout.Text(), relative),
                               ErrUnsafeLayout);
}

struct Manifest {
  int64_t format = 0;
  std::string id;
  std::string name;
  base::Time created_at;
  bool has_capture = false;
  CaptureRules capture;
};

base::Status DecodeManifest(const json::Value& v, Manifest* m) {
  VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(v));
  VT_RETURN_IF_ERROR(r.Read("format", m->format));
  VT_RETURN_IF_ERROR(r.Read("id", m->id));
  VT_RETURN_IF_ERROR(r.Read("name", m->name));
  if (const json::Value* created = r.Find("createdAt")) {
    VT_ASSIGN_OR_RETURN(std::string text, json::AsString(*created, r.KeyPath("createdAt")));
    base::Result<base::Time> t = base::ParseRfc3339(text);
    if (!t) return base::Fail(base::Wrapf(t.error(), "поле «createdAt»"));
    m->created_at = *t;
  }
  if (r.Find("capture") != nullptr) {
    m->has_capture = true;
    VT_ASSIGN_OR_RETURN(json::ObjectReader c, r.Object("capture"));
    m->capture.mode.clear();
    VT_RETURN_IF_ERROR(c.Read("mode", m->capture.mode));
    VT_RETURN_IF_ERROR(c.Read("hosts", m->capture.hosts));
  }
  return base::Ok();
}

json::Value EncodeManifest(const Workspace& w) {
  json::Object o;
  o["format"] = kManifestFormat;
  o["id"] = w.id.String();
  o["name"] = w.name;
  o["createdAt"] = base::FormatRfc3339Nano(w.created_at.Utc());
  if (!w.capture.mode.empty() && w.capture.mode != domain::workspace::kCaptureAll) {
    json::Array hosts;
    for (const std::string& h : w.capture.hosts) hosts.emplace_back(h);
    json::Object capture;
    capture["mode"] = w.capture.mode;
    capture["hosts"] = std::move(hosts);
    o["capture"] = std::move(capture);
  }
  return o;
}

}  // namespace

Layout::Layout(std::string_view directory) : directory_(base::CleanPath(directory)) {}

std::string Layout::ServiceFolder() const { return base::JoinPath(directory_, kServiceFolder); }
std::string Layout::Manifest() const { return base::JoinPath(ServiceFolder(), kManifestFile); }
std::string Layout::IgnoreFile() const { return base::JoinPath(ServiceFolder(), kIgnoreFile); }
std::string Layout::Database() const { return base::JoinPath(ServiceFolder(), kDatabaseFile); }
std::string Layout::Breakpoints() const {
  return base::JoinPath(ServiceFolder(), kLegacyBreakpointsFile);
}
std::string Layout::Bodies() const { return base::JoinPath(ServiceFolder(), kBodiesFolder); }
std::string Layout::LocalState() const { return base::JoinPath(ServiceFolder(), kLegacyLocalFile); }

base::Status CheckLayout(std::string_view directory) {
  const Layout layout(directory);
  const std::string service(kServiceFolder);
  const std::string folders[] = {
      service,
      base::JoinPath(service, kBodiesFolder),
      std::string(kCollectionsFolder),
      std::string(kEnvironmentsFolder),
      std::string(kNotesFolder),
      std::string(kMocksFolder),
      std::string(kMockServersFolder),
      std::string(kMonitorsFolder),
  };
  for (const std::string& rel : folders) {
    if (base::Status st = safefs::CheckDir(base::JoinPath(layout.Directory(), rel)); !st) {
      return base::Fail(Unsafe(rel, st.error()));
    }
  }
  const std::string_view files[] = {kManifestFile, kDatabaseFile,    kDatabaseWal,
                                    kDatabaseShm,  kLegacyLocalFile, kLegacyBreakpointsFile,
                                    kIgnoreFile};
  for (std::string_view name : files) {
    const std::string rel = base::JoinPath(service, name);
    if (base::Status st = safefs::CheckFile(base::JoinPath(layout.Directory(), rel)); !st) {
      return base::Fail(Unsafe(rel, st.error()));
    }
  }
  return base::Ok();
}

bool IsWorkspace(std::string_view directory) {
  struct stat st;
  const std::string manifest = Layout(directory).Manifest();
  return ::stat(manifest.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

base::Result<bool> IsEmptyDirectory(std::string_view directory) {
  const std::string path(directory);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return true;
    return base::Fail(base::Wrapf(base::PathError("open", path, err), "прочитать папку {}", path));
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return base::Fail(base::Wrapf(base::PathError("open", path, err), "прочитать папку {}", path));
  }
  bool empty = true;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == ".DS_Store") continue;
    empty = false;
    break;
  }
  const int err = errno;
  ::closedir(dir);
  if (empty && err != 0) {
    return base::Fail(
        base::Wrapf(base::PathError("readdirent", path, err), "прочитать папку {}", path));
  }
  return empty;
}

base::Result<Workspace> ReadWorkspace(std::string_view directory) {
  const Layout layout(directory);
  VT_RETURN_IF_ERROR(CheckLayout(layout.Directory()));
  const std::string manifest_path = layout.Manifest();
  Manifest m;
  base::Status read =
      ReadJSON(manifest_path, [&](const json::Value& v) { return DecodeManifest(v, &m); });
  if (!read) {
    if (base::IsNotExist(read.error())) return base::Fail(ErrNotWorkspace);
    return base::Fail(read.error());
  }
  if (m.format > kManifestFormat) {
    return base::Fail(base::Errorf(
        "пространство создано более новой версией Vantrell (формат {}) — обновите приложение",
        m.format));
  }
  Workspace w;
  w.id = domain::workspace::ID(m.id);
  // Earlier builds took names with hidden characters: such a workspace still opens, its name
  // shown without them (the file keeps what it holds until the next rename).
  w.name = base::WithoutHiddenNameCharacters(m.name);
  w.directory = layout.Directory();
  w.created_at = m.created_at.Utc();
  if (m.has_capture) {
    base::Result<CaptureRules> rules = m.capture.Normalize();
    if (!rules) {
      return base::Fail(base::Wrapf(rules.error(), "фильтр перехвата в {}", manifest_path));
    }
    w.capture = std::move(*rules);
  }
  if (w.id.Empty()) {
    return base::Fail(base::Errorf("в описании пространства {} нет идентификатора", manifest_path));
  }
  if (base::Status st = w.Validate(); !st) {
    return base::Fail(base::Wrapf(st.error(), "описание пространства {}", manifest_path));
  }
  return w;
}

base::Status WriteWorkspace(const Workspace& workspace) {
  VT_RETURN_IF_ERROR(workspace.Validate());
  const Layout layout(workspace.directory);
  VT_RETURN_IF_ERROR(CheckLayout(layout.Directory()));
  // Recorded traffic lives in the service folder: it is its owner's alone.
  base::Status made = base::MkdirAll(layout.Directory(), 0755);
  if (made) made = base::MkdirAll(layout.ServiceFolder(), 0700);
  if (base::Status st = made; !st) {
    return base::Fail(base::Wrap("создать служебную папку пространства", st.error()));
  }
  if (base::Status st = safefs::WriteFile(layout.IgnoreFile(), kIgnoreContent, 0644); !st) {
    return base::Fail(base::Wrap("записать правила игнорирования", st.error()));
  }
  for (std::string_view folder : kCreatedFolders) {
    if (base::Status st = base::MkdirAll(base::JoinPath(layout.Directory(), folder), 0755); !st) {
      return base::Fail(base::Wrapf(st.error(), "создать папку {}", folder));
    }
  }
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k = {"format", "id", "name", "createdAt"};
    for (std::string& c : KeysUnder("capture", {"mode", "hosts"})) k.push_back(std::move(c));
    return k;
  }();
  return RewriteJSON(layout.Manifest(), EncodeManifest(workspace), keys);
}

base::Status DecodeLocalMockServers(const json::ObjectReader& r, std::string_view key,
                                    std::map<std::string, LocalMockServer>* out) {
  const json::Value* v = r.Find(key);
  if (v == nullptr) return base::Ok();
  const std::string path = r.KeyPath(key);
  if (!v->is_object()) return base::Fail(json::TypeError(path, *v, "объект"));
  for (const auto& kv : v->get_object()) {
    std::string id(kv.key());
    VT_ASSIGN_OR_RETURN(json::ObjectReader entry,
                        json::ObjectReader::Of(kv.value(), fmt::format("{}.{}", path, id)));
    LocalMockServer flags;
    VT_RETURN_IF_ERROR(entry.Read("running", flags.running));
    VT_RETURN_IF_ERROR(entry.Read("network", flags.network));
    out->insert_or_assign(std::move(id), flags);
  }
  return base::Ok();
}

base::Status ReadLegacyLocalState(std::string_view directory, LegacyLocalState* out) {
  *out = LegacyLocalState{};
  base::Status st =
      ReadJSON(Layout(directory).LocalState(), [&](const json::Value& v) -> base::Status {
        VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(v));
        VT_RETURN_IF_ERROR(r.Read("activeEnvironment", out->active_environment));
        return DecodeLocalMockServers(r, "mockServers", &out->mock_servers);
      });
  if (!st && base::IsNotExist(st.error())) {
    *out = LegacyLocalState{};
    return base::Ok();
  }
  return st;
}

base::Status ReadLegacyBreakpoints(std::string_view directory, domain::mocks::Breakpoints* out) {
  return ReadBreakpointsFile(Layout(directory).Breakpoints(), out);
}

}  // namespace vantrell::platform::storage::vault
