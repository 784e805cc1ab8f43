#include "internal/platform/storage/vault/collections.h"

#include "internal/base/crypto.h"
#include "internal/base/format.h"
#include "internal/base/path.h"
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

// A file whose identifier another file keeps is a copy (made in a file manager, or by version
// control) and becomes a request of its own, under a new identifier written into it, so that
// edits and deletions of either never reach the other.
TreeReader<Node> RequestTreeReader() {
  TreeReader<Node> reader;
  reader.file = [](const std::string& path,
                   const std::string& folder) -> std::optional<ReadNode<Node>> {
    base::Result<Request> r = ReadRequestFile(path);
    const std::string file = base::BaseName(path);
    const std::string base = file.substr(0, file.size() - kRequestSuffix.size());
    if (!r || r->id.empty()) {
      std::string id = "unreadable:" + (folder.empty() ? file : folder + "/" + file);
      Node node{id,   std::string(apiclient::kNodeUnreadable),
                base, folder,
                "",   "",
                {},   r ? apiclient::ErrRequestNoID.Text() : r.error().Text()};
      return ReadNode<Node>{std::move(id), std::move(node), false, false};
    }
    Node node{r->id, std::string(apiclient::kNodeRequest), r->name, folder, r->method, r->url, {}};
    return ReadNode<Node>{r->id, std::move(node), true, base == Slugify(r->name)};
  };
  reader.renew = [](const std::string& path, const std::string&,
                    ReadNode<Node> copy) -> std::optional<ReadNode<Node>> {
    base::Result<Request> r = ReadRequestFile(path);
    if (!r) return std::nullopt;
    Request renewed = r->Normalize();
    renewed.id = base::NewUuid();
    if (!RewriteJSON(path, apiclient::ToJson(renewed), apiclient::RequestKeys())) {
      return std::nullopt;
    }
    copy.id = renewed.id;
    copy.node.id = renewed.id;
    return copy;
  };
  reader.folder = [](const std::string& name, const std::string& path, std::vector<Node> children) {
    return Node{"folder:" + path,   std::string(apiclient::kNodeFolder), name, path, "", "",
                std::move(children)};
  };
  return reader;
}

// A folder the tree never shows (a name that starts with "."): a request saved or moved there
// would vanish from the page.
base::Status CheckVisible(std::string_view folder) {
  size_t start = 0;
  while (start <= folder.size()) {
    size_t end = folder.find('/', start);
    std::string_view part =
        folder.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.starts_with('.') && part != "." && part != "..") {
      return base::Fail(base::Errorf(
          "папка {} не видна в дереве коллекций: её имя начинается с точки", base::Quote(folder)));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return base::Ok();
}

}  // namespace

Collections::Collections(std::string root)
    : index_(
          root, std::string(kRequestSuffix),
          {apiclient::ErrRequestNotFound, "удалить запрос", "удалить прежний файл запроса",
           "переместить запрос"},
          [this]() -> base::Status {
            VT_RETURN_IF_ERROR(Tree(base::Context::Background()));
            return base::Ok();
          },
          apiclient::RequestKeys()),
      folders_{std::move(root),
               [](std::string_view name) { return apiclient::ValidateName(name); },
               apiclient::ErrFolderExists,
               apiclient::ErrFolderNotFound,
               ErrOutsideCollections,
               std::nullopt} {}

base::Result<std::vector<Node>> Collections::Tree(const base::Context&) {
  return index_.Scan(RequestTreeReader());
}

base::Result<Request> Collections::Read(std::string_view id, const std::string& path) {
  base::Result<Request> r = ReadRequestFile(path);
  if (!r) return base::Fail(base::Wrapf(r.error(), "прочитать запрос {}", id));
  return r->Normalize();
}

base::Result<Request> Collections::Get(const base::Context&, std::string_view id) {
  VT_ASSIGN_OR_RETURN(std::string path, index_.Locate(id));
  return Read(id, path);
}

base::Result<std::string> Collections::Locate(const base::Context&, std::string_view id) {
  VT_ASSIGN_OR_RETURN(std::string path, index_.Locate(id));
  return index_.FolderOf(path);
}

base::Result<Request> Collections::Save(const base::Context&, std::string_view folder,
                                        const Request& input) {
  return Write(folder, input, FileIndex::Identity::kAny);
}

base::Result<Request> Collections::SaveNew(const base::Context&, std::string_view folder,
                                           const Request& input) {
  return Write(folder, input, FileIndex::Identity::kJustMade);
}

base::Result<Request> Collections::Write(std::string_view folder, const Request& input,
                                         FileIndex::Identity identity) {
  Request r = input.Normalize();
  VT_RETURN_IF_ERROR(r.Validate());
  if (r.id.empty()) return base::Fail(apiclient::ErrRequestNoID);
  VT_RETURN_IF_ERROR(CheckVisible(folder));
  // An existing request stays in its folder; Move changes folders.
  VT_RETURN_IF_ERROR(index_.Save(
      r.id, Slugify(r.name), apiclient::ToJson(r),
      [this, folder] { return Within(Root(), folder); }, identity));
  return r;
}

base::Status Collections::Delete(const base::Context&, std::string_view id) {
  return index_.Delete(id);
}

base::Status Collections::Move(const base::Context&, std::string_view id, std::string_view folder) {
  VT_RETURN_IF_ERROR(CheckVisible(folder));
  return index_.Move(
      id, [this, folder] { return Within(Root(), folder); },
      [this, id](const std::string& path) -> base::Result<std::string> {
        VT_ASSIGN_OR_RETURN(Request r, Read(id, path));
        return Slugify(r.name);
      });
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
