#include "internal/platform/storage/vault/collections.h"

#include <unistd.h>

#include <cerrno>

#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/platform/storage/vault/files.h"

namespace vantrell::platform::storage::vault {
namespace {

namespace apiclient = domain::apiclient;
using apiclient::Node;
using apiclient::Request;

base::Result<Request> ReadRequestFile(const std::string& path) {
  Request r;
  VT_RETURN_IF_ERROR(ReadJSON(path, [&r, &path](const base::json::Value& v) {
    return apiclient::FromJson(v, base::BaseName(path), r);
  }));
  return r;
}

TreeReader<Node> RequestTreeReader() {
  TreeReader<Node> reader;
  reader.file = [](const std::string& path,
                   const std::string& folder) -> std::optional<std::pair<std::string, Node>> {
    base::Result<Request> r = ReadRequestFile(path);
    if (!r || r->id.empty()) return std::nullopt;
    Node node{r->id, std::string(apiclient::kNodeRequest), r->name, folder, r->method, r->url, {}};
    return std::pair{r->id, std::move(node)};
  };
  reader.folder = [](const std::string& name, const std::string& path, std::vector<Node> children) {
    return Node{"folder:" + path,   std::string(apiclient::kNodeFolder), name, path, "", "",
                std::move(children)};
  };
  return reader;
}

}  // namespace

Collections::Collections(std::string root)
    : index_(root, std::string(kRequestSuffix),
             {apiclient::ErrRequestNotFound, "удалить прежний файл запроса", "переместить запрос"}),
      folders_{std::move(root),
               [](std::string_view name) { return apiclient::ValidateName(name); },
               apiclient::ErrFolderExists,
               apiclient::ErrFolderNotFound,
               ErrOutsideCollections,
               std::nullopt} {}

base::Result<std::vector<Node>> Collections::Tree(const base::Context&) {
  if (base::Status st = base::MkdirAll(Root(), 0755); !st) {
    return base::Fail(base::Wrap("создать каталог коллекций", st.error()));
  }
  return index_.Scan(RequestTreeReader());
}

base::Result<std::string> Collections::LocateFile(std::string_view id) {
  return index_.Locate(id, [this]() -> base::Status {
    VT_RETURN_IF_ERROR(Tree(base::Context::Background()));
    return base::Ok();
  });
}

base::Result<Request> Collections::Read(std::string_view id, const std::string& path) {
  base::Result<Request> r = ReadRequestFile(path);
  if (!r) return base::Fail(base::Wrapf(r.error(), "прочитать запрос {}", id));
  return r->Normalize();
}

base::Result<Request> Collections::Get(const base::Context&, std::string_view id) {
  VT_ASSIGN_OR_RETURN(std::string path, LocateFile(id));
  return Read(id, path);
}

base::Result<std::string> Collections::Locate(const base::Context&, std::string_view id) {
  VT_ASSIGN_OR_RETURN(std::string path, LocateFile(id));
  return index_.FolderOf(path);
}

base::Result<Request> Collections::Save(const base::Context&, std::string_view folder,
                                        const Request& input) {
  Request r = input.Normalize();
  VT_RETURN_IF_ERROR(r.Validate());
  if (r.id.empty()) return base::Fail(apiclient::ErrRequestNoID);
  std::string current;
  std::string target_folder;
  if (base::Result<std::string> found = LocateFile(r.id)) {
    // An existing request stays in its folder; Move changes folders.
    current = std::move(*found);
    target_folder = base::DirName(current);
  } else if (base::Is(found.error(), apiclient::ErrRequestNotFound)) {
    VT_ASSIGN_OR_RETURN(target_folder, Within(Root(), folder));
    if (base::Status st = base::MkdirAll(target_folder, 0755); !st) {
      return base::Fail(base::Wrap("создать папку", st.error()));
    }
  } else {
    return base::Fail(std::move(found).error());
  }
  VT_ASSIGN_OR_RETURN(std::string path,
                      index_.Place(target_folder, Slugify(r.name), current, apiclient::ToJson(r)));
  index_.Remember(r.id, std::move(path));
  return r;
}

base::Status Collections::Delete(const base::Context&, std::string_view id) {
  VT_ASSIGN_OR_RETURN(std::string path, LocateFile(id));
  if (::unlink(path.c_str()) != 0) {
    return base::Fail(base::Wrap("удалить запрос", base::PathError("remove", path, errno)));
  }
  index_.Forget(id);
  return base::Ok();
}

base::Status Collections::Move(const base::Context&, std::string_view id, std::string_view folder) {
  VT_ASSIGN_OR_RETURN(std::string path, LocateFile(id));
  VT_ASSIGN_OR_RETURN(std::string target, Within(Root(), folder));
  if (base::CleanPath(base::DirName(path)) == base::CleanPath(target)) return base::Ok();
  VT_ASSIGN_OR_RETURN(Request r, Read(id, path));
  VT_ASSIGN_OR_RETURN(std::string moved, index_.Relocate(path, target, Slugify(r.name)));
  index_.Remember(id, std::move(moved));
  return base::Ok();
}

base::Result<std::string> Collections::CreateFolder(const base::Context&, std::string_view parent,
                                                    std::string_view name) {
  return folders_.Create(parent, name);
}

base::Result<std::string> Collections::EnsureFolder(std::string_view parent,
                                                    std::string_view name) {
  return folders_.Ensure(parent, name);
}

base::Result<std::string> Collections::RenameFolder(const base::Context&, std::string_view path,
                                                    std::string_view name) {
  VT_ASSIGN_OR_RETURN(std::string renamed, folders_.Rename(path, name));
  index_.Clear();
  return renamed;
}

base::Status Collections::DeleteFolder(const base::Context&, std::string_view path) {
  VT_RETURN_IF_ERROR(folders_.Remove(path));
  index_.Clear();
  return base::Ok();
}

}  // namespace vantrell::platform::storage::vault
