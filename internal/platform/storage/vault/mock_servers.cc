#include "internal/platform/storage/vault/mock_servers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <unordered_map>

#include "internal/base/crypto.h"
#include "internal/base/dir.h"
#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/base/text.h"
#include "internal/platform/storage/vault/files.h"
#include "internal/platform/storage/vault/mock_body.h"
#include "internal/platform/storage/vault/rule_files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace json = base::json;
namespace mocks = domain::mocks;
using mocks::Endpoint;
using mocks::Server;
using mocks::ServerID;

struct Manifest {
  std::string id;
  std::string name;
  int64_t port = 0;
};

base::Result<Manifest> ReadManifest(const std::string& folder) {
  Manifest m;
  VT_RETURN_IF_ERROR(
      ReadJSON(base::JoinPath(folder, kServerManifest), [&m](const json::Value& v) -> base::Status {
        VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(v));
        VT_RETURN_IF_ERROR(r.Read("id", m.id));
        VT_RETURN_IF_ERROR(r.Read("name", m.name));
        return r.Read("port", m.port);
      }));
  return m;
}

base::Status WriteManifest(const std::string& folder, const Manifest& m) {
  json::Object o;
  o.emplace("id", m.id);
  o.emplace("name", m.name);
  o.emplace("port", m.port);
  static const std::vector<std::string> keys = {"id", "name", "port"};
  return RewriteJSON(base::JoinPath(folder, kServerManifest), o, keys);
}

// Visits the visible entries below `folder` depth-first, each folder's entries in name
// order; `rel` is the entry's path relative to the walk's start. A visitor answering false
// ends the walk.
using Visit = std::function<bool(const std::string& abs, const std::string& rel, bool folder)>;

base::Result<bool> Walk(const std::string& folder, const std::string& rel, const Visit& visit) {
  VT_ASSIGN_OR_RETURN(std::vector<base::DirEntry> entries, base::ReadDir(folder, false));
  for (const base::DirEntry& e : entries) {
    if (IsHidden(e.name)) continue;
    std::string abs = base::JoinPath(folder, e.name);
    std::string sub = rel.empty() ? e.name : rel + "/" + e.name;
    if (!visit(abs, sub, e.folder)) return false;
    if (e.folder) {
      VT_ASSIGN_OR_RETURN(bool go_on, Walk(abs, sub, visit));
      if (!go_on) return false;
    }
  }
  return true;
}

bool IsEndpointFile(std::string_view name) { return name.ends_with(kEndpointSuffix); }

std::optional<std::string> ReadEndpointID(const std::string& path) {
  std::string id;
  base::Status st = ReadJSON(path, [&id](const json::Value& v) -> base::Status {
    VT_ASSIGN_OR_RETURN(json::ObjectReader r, json::ObjectReader::Of(v));
    return r.Read("id", id);
  });
  if (!st || id.empty()) return std::nullopt;
  return id;
}

// The first visible endpoint file holding `id`, the one that reading the server lists; empty
// when there is none.
std::string LocateEndpoint(const std::string& folder, const mocks::ID& id) {
  std::string found;
  (void)Walk(folder, "", [&](const std::string& abs, const std::string&, bool is_folder) {
    if (is_folder || !IsEndpointFile(abs)) return true;
    std::optional<std::string> got = ReadEndpointID(abs);
    if (got && *got == id.String()) {
      found = abs;
      return false;
    }
    return true;
  });
  return found;
}

// The endpoint as it is written: normalised, valid and with an identifier.
base::Result<Endpoint> Checked(const Endpoint& input) {
  Endpoint e = input.Normalize();
  VT_RETURN_IF_ERROR(e.Rule::Validate());
  if (e.id.Empty()) return base::Fail(ErrEndpointNoID);
  return e;
}

// The first visible endpoint file of every identifier, as LocateEndpoint finds each.
std::unordered_map<std::string, std::string> EndpointFiles(const std::string& folder) {
  std::unordered_map<std::string, std::string> files;
  (void)Walk(folder, "", [&](const std::string& abs, const std::string&, bool is_folder) {
    if (is_folder || !IsEndpointFile(abs)) return true;
    if (std::optional<std::string> got = ReadEndpointID(abs)) files.emplace(*got, abs);
    return true;
  });
  return files;
}

std::vector<Server> SortedByName(std::vector<Server> servers) {
  std::stable_sort(servers.begin(), servers.end(), [](const Server& a, const Server& b) {
    return base::FoldFull(a.name) < base::FoldFull(b.name);
  });
  return servers;
}

// A JSON object with its members sorted by key, recursively.
json::Value SortedKeys(const json::Value& v) {
  if (v.is_object()) {
    std::vector<std::pair<std::string, const json::Value*>> members;
    for (const auto& kv : v.get_object()) members.emplace_back(std::string(kv.key()), &kv.value());
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    json::Object o;
    for (const auto& [k, val] : members) o.emplace(k, SortedKeys(*val));
    return o;
  }
  if (v.is_array()) {
    json::Array a;
    for (const json::Value& e : v.get_array()) a.push_back(SortedKeys(e));
    return a;
  }
  return v;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

base::Result<Server> ReadServerFolder(const std::string& folder,
                                      std::vector<domain::workspace::UnreadableFile>* unreadable) {
  auto skip = [&](const std::string& rel, std::string problem) {
    if (unreadable != nullptr) {
      unreadable->push_back({base::BaseName(folder) + "/" + rel, std::move(problem)});
    }
    return true;
  };
  VT_ASSIGN_OR_RETURN(Manifest m, ReadManifest(folder));
  if (m.id.empty()) return base::Fail(ErrServerNoID);
  Server s;
  s.id = ServerID(m.id);
  s.name = m.name;
  s.port = m.port;
  std::vector<std::string> paths;  // of s.endpoints, one each
  std::vector<KnownFiles::Claim> claims;
  base::Result<bool> walked =
      Walk(folder, "", [&](const std::string& abs, const std::string& rel, bool is_folder) {
        if (is_folder) {
          s.folders.push_back(rel);
          return true;
        }
        if (!IsEndpointFile(abs)) return true;
        base::Result<mocks::Rule> rule = ReadRuleFile(abs, kEndpointSuffix);
        if (!rule) return skip(rel, rule.error().Text());
        if (rule->id.Empty()) return skip(rel, std::string(ErrEndpointNoID.Text()));
        Endpoint e;
        static_cast<mocks::Rule&>(e) = std::move(*rule);
        std::string_view dir = rel;
        size_t slash = dir.rfind('/');
        e.folder = slash == std::string_view::npos ? "" : std::string(dir.substr(0, slash));
        e = e.Normalize();
        if (base::Status valid = e.Rule::Validate(); !valid) return skip(rel, valid.error().Text());
        std::string base = base::BaseName(abs);
        base.resize(base.size() - kEndpointSuffix.size());
        claims.push_back({e.id.String(), abs, base == Slugify(e.name)});
        paths.push_back(abs);
        s.endpoints.push_back(std::move(e));
        return true;
      });
  if (!walked) return base::Fail(base::Wrap("прочитать ручки мок-сервера", walked.error()));
  // An endpoint file copied beside another (by hand, or by version control) becomes an
  // endpoint of its own, by the rule every store follows; the file that keeps the identifier
  // is not rewritten.
  KnownFiles known(folder, KnownFiles::FileFor(base::DirName(base::DirName(folder)),
                                               "mock-servers." + base::BaseName(folder)));
  const std::vector<bool> keeps = known.Settle(claims);
  for (size_t i = 0; i < keeps.size(); ++i) {
    if (keeps[i]) continue;
    base::Result<json::Value> doc = ReadJSON(paths[i]);
    const std::string id = base::NewUuid();
    if (!doc || !doc->is_object()) {
      s.endpoints[i].id = mocks::ID();
      continue;
    }
    doc->get_object()["id"] = id;
    if (!WriteJSON(paths[i], *doc)) {
      s.endpoints[i].id = mocks::ID();
      continue;
    }
    s.endpoints[i].id = mocks::ID(id);
    known.Remember(id, paths[i]);
  }
  std::erase_if(s.endpoints, [](const Endpoint& e) { return e.id.Empty(); });
  s = s.Normalize();
  VT_RETURN_IF_ERROR(s.Validate());
  std::sort(s.folders.begin(), s.folders.end());
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(s.endpoints.size());
  for (size_t i = 0; i < s.endpoints.size(); ++i) {
    keys.emplace_back(base::FoldFull(s.endpoints[i].name), i);
  }
  std::stable_sort(keys.begin(), keys.end(), [&s](const auto& a, const auto& b) {
    const std::string& fa = s.endpoints[a.second].folder;
    const std::string& fb = s.endpoints[b.second].folder;
    if (fa != fb) return fa < fb;
    return a.first < b.first;
  });
  std::vector<Endpoint> sorted;
  sorted.reserve(keys.size());
  for (const auto& [key, i] : keys) sorted.push_back(std::move(s.endpoints[i]));
  s.endpoints = std::move(sorted);
  return s;
}

FolderTree MockServers::TreeOf(const std::string& folder) const {
  return FolderTree{folder,
                    [](std::string_view name) { return mocks::ValidateFolderName(name); },
                    mocks::ErrFolderExists,
                    mocks::ErrFolderNotFound,
                    mocks::ErrOutsideServer,
                    mocks::ErrFolderIntoItself};
}

base::Result<std::vector<MockServers::Folder>> MockServers::ReadFolders() const {
  base::Result<std::vector<base::DirEntry>> entries = base::ReadDir(root_, true);
  if (!entries) {
    if (base::IsNotExist(entries.error())) return std::vector<Folder>{};
    return base::Fail(base::Wrap("прочитать каталог мок-серверов", entries.error()));
  }
  std::vector<Folder> folders;
  for (const base::DirEntry& e : *entries) {
    if (!e.folder || IsHidden(e.name)) continue;
    Folder f;
    f.path = base::JoinPath(root_, e.name);
    base::Result<Manifest> m = ReadManifest(f.path);
    if (!m) {
      f.problem = m.error().Text();
    } else if (m->id.empty()) {
      f.problem = ErrServerNoID.Text();
    } else {
      f.id = m->id;
      f.own_name = e.name == Slugify(m->name);
    }
    folders.push_back(std::move(f));
  }
  return folders;
}

std::vector<KnownFiles::Claim> MockServers::Claims(const std::vector<Folder>& folders) {
  std::vector<KnownFiles::Claim> claims;
  for (const Folder& f : folders) {
    if (!f.id.empty()) claims.push_back({f.id, f.path, f.own_name});
  }
  return claims;
}

base::Result<std::string> MockServers::Locate(const ServerID& id) {
  VT_ASSIGN_OR_RETURN(std::vector<Folder> folders, ReadFolders());
  const std::vector<KnownFiles::Claim> claims = Claims(folders);
  const int keeper = known_.Keeper(id.String(), claims);
  if (keeper < 0) return base::Fail(mocks::ErrServerNotFound);
  return claims[static_cast<size_t>(keeper)].path;
}

base::Result<std::vector<Server>> MockServers::List(const base::Context&) {
  std::lock_guard lock(mu_);
  MigrateLegacy();
  // Reading makes nothing: the folder appears with the first saved server.
  VT_ASSIGN_OR_RETURN(std::vector<Folder> folders, ReadFolders());
  const std::vector<KnownFiles::Claim> claims = Claims(folders);
  const std::vector<bool> keeps = known_.Settle(claims);
  std::vector<Server> servers;
  std::vector<domain::workspace::UnreadableFile> unreadable;
  for (const Folder& f : folders) {
    if (!f.problem.empty()) {
      unreadable.push_back(
          {base::BaseName(f.path) + "/" + std::string(kServerManifest), f.problem});
    }
  }
  for (size_t i = 0; i < claims.size(); ++i) {
    const std::string& folder = claims[i].path;
    if (!keeps[i]) {
      // A copied server folder (the natural way to make a second server): it becomes a
      // server of its own under a new identifier written into its manifest, so that edits
      // of either never land in the other.
      const std::string manifest = base::JoinPath(folder, kServerManifest);
      base::Result<json::Value> doc = ReadJSON(manifest);
      if (!doc || !doc->is_object()) continue;
      const std::string id = base::NewUuid();
      doc->get_object()["id"] = id;
      if (!WriteJSON(manifest, *doc)) continue;
      known_.Remember(id, folder);
    }
    base::Result<Server> s = ReadServerFolder(folder, &unreadable);
    if (s) {
      servers.push_back(std::move(*s));
    } else {
      unreadable.push_back(
          {base::BaseName(folder) + "/" + std::string(kServerManifest), s.error().Text()});
    }
  }
  std::sort(unreadable.begin(), unreadable.end(),
            [](const auto& a, const auto& b) { return a.file < b.file; });
  unreadable_ = std::move(unreadable);
  return SortedByName(std::move(servers));
}

std::vector<domain::workspace::UnreadableFile> MockServers::Unreadable() const {
  std::lock_guard lock(mu_);
  return unreadable_;
}

base::Result<Server> MockServers::Get(const base::Context&, const ServerID& id) {
  std::lock_guard lock(mu_);
  VT_ASSIGN_OR_RETURN(std::string folder, Locate(id));
  return ReadServerFolder(folder);
}

base::Result<Server> MockServers::SaveServer(const base::Context&, const ServerID& id,
                                             std::string_view name, int64_t port) {
  Server s;
  s.id = id;
  s.name = std::string(name);
  s.port = port;
  s = s.Normalize();
  VT_RETURN_IF_ERROR(s.Validate());
  std::lock_guard lock(mu_);
  VT_RETURN_IF_ERROR(PrepareStoreFolder(root_));
  std::string current;
  if (base::Result<std::string> found = Locate(id)) {
    current = std::move(*found);
  } else if (!base::Is(found.error(), mocks::ErrServerNotFound)) {
    return base::Fail(std::move(found).error());
  }
  VT_ASSIGN_OR_RETURN(std::string target,
                      UniquePath(root_, Slugify(s.name), "", [&current](const std::string& p) {
                        return p == current || FileIsFree(p);
                      }));
  if (!current.empty() && current != target) {
    if (base::Status st = RenameNoReplace(current, target); !st) {
      return base::Fail(base::Wrap("переименовать папку мок-сервера", st.error()));
    }
  }
  VT_RETURN_IF_ERROR(WriteManifest(target, {s.id.String(), s.name, s.port}));
  known_.Remember(s.id.String(), target);
  return ReadServerFolder(target);
}

base::Status MockServers::Delete(const base::Context&, const ServerID& id) {
  std::lock_guard lock(mu_);
  VT_ASSIGN_OR_RETURN(std::string folder, Locate(id));
  FolderTree root_tree = TreeOf(root_);
  if (base::Status st = root_tree.Remove(base::BaseName(folder)); !st) {
    return base::Fail(base::Wrap("удалить мок-сервер", st.error()));
  }
  known_.Forget(id.String());
  return base::Ok();
}

base::Result<Server> MockServers::Duplicate(const base::Context&, const ServerID& source,
                                            const ServerID& copy, int64_t port,
                                            const std::function<mocks::ID()>& new_id) {
  std::lock_guard lock(mu_);
  VT_RETURN_IF_ERROR(PrepareStoreFolder(root_));
  VT_ASSIGN_OR_RETURN(std::string from, Locate(source));
  VT_ASSIGN_OR_RETURN(Server original, ReadServerFolder(from));
  const std::string name = original.name + " (копия)";
  VT_ASSIGN_OR_RETURN(std::string to, UniquePath(root_, Slugify(name), "", FileIsFree));
  if (base::Status st = base::MkdirAll(to, 0755); !st) {
    return base::Fail(base::Wrap("создать папку", st.error()));
  }
  base::Status copied = base::Ok();
  base::Result<bool> walked =
      Walk(from, "", [&](const std::string& abs, const std::string& rel, bool is_folder) {
        std::string dest = base::JoinPath(to, rel);
        if (is_folder) {
          copied = base::MkdirAll(dest, 0755);
        } else if (IsRegularFile(abs)) {
          copied = CopyFileAtomic(abs, dest);
        }
        return copied.has_value();
      });
  if (!walked || !copied) {
    (void)TreeOf(root_).Remove(base::BaseName(to));
    return base::Fail(!walked ? walked.error() : copied.error());
  }
  VT_RETURN_IF_ERROR(WriteManifest(to, {copy.String(), name, port}));
  known_.Remember(copy.String(), to);
  std::vector<std::string> endpoint_files;
  (void)Walk(to, "", [&](const std::string& abs, const std::string&, bool is_folder) {
    if (!is_folder && IsEndpointFile(abs)) endpoint_files.push_back(abs);
    return true;
  });
  for (const std::string& file : endpoint_files) {
    base::Result<json::Value> doc = ReadJSON(file);
    if (!doc || !doc->is_object()) continue;
    doc->get_object()["id"] = new_id().String();
    VT_RETURN_IF_ERROR(WriteJSON(file, SortedKeys(*doc)));
  }
  return ReadServerFolder(to);
}

base::Status MockServers::WriteEndpointIn(const std::string& folder, const Endpoint& e,
                                          const mocks::BodyChange& change,
                                          const std::string& current) const {
  VT_ASSIGN_OR_RETURN(std::string dir, TreeOf(folder).Within(e.folder));
  VT_ASSIGN_OR_RETURN(std::string target, UniquePath(dir, Slugify(e.name), kEndpointSuffix,
                                                     [&current](const std::string& p) {
                                                       return p == current || FileIsFree(p);
                                                     }));
  VT_RETURN_IF_ERROR(
      WriteRuleFile(current, target, kEndpointSuffix, static_cast<const mocks::Rule&>(e), change));
  return base::Ok();
}

base::Result<std::string> MockServers::WriteEndpoint(const ServerID& id, const Endpoint& input,
                                                     const mocks::BodyChange& change,
                                                     bool existing) {
  VT_ASSIGN_OR_RETURN(Endpoint e, Checked(input));
  VT_RETURN_IF_ERROR(PrepareStoreFolder(root_));
  VT_ASSIGN_OR_RETURN(std::string folder, Locate(id));
  // Finding the present file reads every endpoint file of the server.
  const std::string current = existing ? LocateEndpoint(folder, e.id) : "";
  VT_RETURN_IF_ERROR(WriteEndpointIn(folder, e, change, current));
  return folder;
}

base::Result<Server> MockServers::SaveEndpoint(const base::Context&, const ServerID& id,
                                               const Endpoint& input,
                                               const mocks::BodyChange& change) {
  std::lock_guard lock(mu_);
  VT_ASSIGN_OR_RETURN(std::string folder, WriteEndpoint(id, input, change, true));
  return ReadServerFolder(folder);
}

base::Result<Server> MockServers::SaveEndpoints(const base::Context&, const ServerID& id,
                                                const std::vector<Endpoint>& endpoints) {
  std::lock_guard lock(mu_);
  VT_RETURN_IF_ERROR(PrepareStoreFolder(root_));
  VT_ASSIGN_OR_RETURN(std::string folder, Locate(id));
  // Writing an endpoint moves only its own file, so the files found here stay where they are
  // for the endpoints after it.
  const std::unordered_map<std::string, std::string> files = EndpointFiles(folder);
  for (const Endpoint& input : endpoints) {
    VT_ASSIGN_OR_RETURN(Endpoint e, Checked(input));
    auto found = files.find(e.id.String());
    VT_RETURN_IF_ERROR(WriteEndpointIn(folder, e, {}, found == files.end() ? "" : found->second));
  }
  return ReadServerFolder(folder);
}

base::Status MockServers::AddEndpoint(const base::Context&, const ServerID& id,
                                      const Endpoint& input, const mocks::BodyChange& change) {
  std::lock_guard lock(mu_);
  VT_ASSIGN_OR_RETURN(std::string folder, WriteEndpoint(id, input, change, false));
  (void)folder;
  return base::Ok();
}

base::Result<Server> MockServers::DeleteEndpoint(const base::Context&, const ServerID& id,
                                                 const mocks::ID& endpoint) {
  std::lock_guard lock(mu_);
  VT_ASSIGN_OR_RETURN(std::string folder, Locate(id));
  std::string file = LocateEndpoint(folder, endpoint);
  if (file.empty()) return base::Fail(mocks::ErrEndpointNotFound);
  VT_RETURN_IF_ERROR(DeleteRuleFile(file, kEndpointSuffix));
  return ReadServerFolder(folder);
}

base::Result<std::string> MockServers::EnsureFolder(const base::Context&, const ServerID& id,
                                                    std::string_view parent,
                                                    std::string_view name) {
  std::lock_guard lock(mu_);
  VT_RETURN_IF_ERROR(PrepareStoreFolder(root_));
  VT_ASSIGN_OR_RETURN(std::string folder, Locate(id));
  return TreeOf(folder).Ensure(parent, name);
}

base::Result<Server> MockServers::WithFolders(
    const ServerID& id, const std::function<base::Status(const FolderTree& tree)>& op) {
  std::lock_guard lock(mu_);
  VT_RETURN_IF_ERROR(PrepareStoreFolder(root_));
  VT_ASSIGN_OR_RETURN(std::string folder, Locate(id));
  VT_RETURN_IF_ERROR(op(TreeOf(folder)));
  return ReadServerFolder(folder);
}

base::Result<Server> MockServers::CreateFolder(const base::Context&, const ServerID& id,
                                               std::string_view parent, std::string_view name) {
  return WithFolders(id, [&](const FolderTree& t) -> base::Status {
    VT_RETURN_IF_ERROR(t.Create(parent, name));
    return base::Ok();
  });
}

base::Result<Server> MockServers::RenameFolder(const base::Context&, const ServerID& id,
                                               std::string_view folder, std::string_view name) {
  return WithFolders(id, [&](const FolderTree& t) -> base::Status {
    VT_RETURN_IF_ERROR(t.Rename(folder, name));
    return base::Ok();
  });
}

base::Result<Server> MockServers::MoveFolder(const base::Context&, const ServerID& id,
                                             std::string_view folder, std::string_view parent) {
  return WithFolders(id, [&](const FolderTree& t) -> base::Status {
    VT_RETURN_IF_ERROR(t.Move(folder, parent));
    return base::Ok();
  });
}

base::Result<Server> MockServers::DeleteFolder(const base::Context&, const ServerID& id,
                                               std::string_view folder) {
  return WithFolders(id, [&](const FolderTree& t) { return t.Remove(folder); });
}

void MockServers::MigrateLegacy() const {
  base::Result<std::vector<base::DirEntry>> entries = base::ReadDir(root_, true);
  if (!entries) return;
  for (const base::DirEntry& e : *entries) {
    if (e.folder || !e.name.ends_with(kLegacyServerSuffix)) continue;
    std::string file = base::JoinPath(root_, e.name);
    if (MigrateLegacyServer(root_, file)) (void)::unlink(file.c_str());
  }
}

base::Status MigrateLegacyServer(const std::string& root, const std::string& file) {
  base::Result<json::Value> doc = ReadJSON(file);
  Manifest m;
  const json::Array* endpoints = nullptr;
  if (doc && doc->is_object()) {
    base::Result<json::ObjectReader> r = json::ObjectReader::Of(*doc);
    if (!r || !r->Read("id", m.id) || !r->Read("name", m.name) || !r->Read("port", m.port)) {
      m.id.clear();
    }
    if (const json::Value* list = doc->get_object().if_contains("endpoints");
        list != nullptr && list->is_array()) {
      endpoints = &list->get_array();
    }
  }
  if (m.id.empty()) return base::Fail(ErrLegacyServerUnreadable);
  VT_ASSIGN_OR_RETURN(std::string folder, UniquePath(root, Slugify(m.name), "", FileIsFree));
  VT_RETURN_IF_ERROR(WriteManifest(folder, m));
  if (endpoints == nullptr) return base::Ok();
  for (const json::Value& item : *endpoints) {
    mocks::Rule rule;
    if (!DecodeRuleFile(item, &rule) || rule.id.Empty()) continue;
    std::string body;
    if (const json::Value* resp = item.get_object().if_contains("response");
        resp != nullptr && resp->is_object()) {
      const json::Value* text = resp->get_object().if_contains("body");
      if (text != nullptr && !text->is_null()) {
        if (!text->is_string()) continue;
        body = std::string(text->get_string());
      }
    }
    rule.response.body_file.clear();
    VT_ASSIGN_OR_RETURN(std::string target,
                        UniquePath(folder, Slugify(rule.name), kEndpointSuffix, FileIsFree));
    mocks::BodyChange change;
    change.mode = body.empty() ? mocks::BodyMode::kRemove : mocks::BodyMode::kBytes;
    change.content = std::move(body);
    VT_RETURN_IF_ERROR(WriteRuleFile("", target, kEndpointSuffix, rule, change));
  }
  return base::Ok();
}

}  // namespace vantrell::platform::storage::vault
