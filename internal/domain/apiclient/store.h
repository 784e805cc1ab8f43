// The API client's stores as the services and scenarios see them: the collection tree of
// saved requests and the environments of a workspace. The file implementations live in the
// workspace vault.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/domain/apiclient/environment.h"
#include "internal/domain/apiclient/request.h"
#include "internal/domain/workspace/unreadable.h"

namespace vantrell::domain::apiclient {

inline const base::Error ErrRequestNotFound = base::Error::Sentinel("запрос не найден");
inline const base::Error ErrRequestNoID = base::Error::Sentinel("у запроса нет идентификатора");
inline const base::Error ErrEnvironmentNotFound = base::Error::Sentinel("окружение не найдено");
inline const base::Error ErrEnvironmentNoID =
    base::Error::Sentinel("у окружения нет идентификатора");
inline const base::Error ErrFolderExists =
    base::Error::Sentinel("папка с таким именем уже существует");
inline const base::Error ErrFolderNotFound = base::Error::Sentinel("папка не найдена");

inline constexpr std::string_view kNodeFolder = "folder";
inline constexpr std::string_view kNodeRequest = "request";
// A request file that could not be read (bad JSON, a field of the wrong type, no identifier):
// shown so that it does not vanish without a word.
inline constexpr std::string_view kNodeUnreadable = "unreadable";

// One node of the collection tree. A folder's id is "folder:" and its path; a request's path
// is the folder that holds it.
struct Node {
  std::string id;
  std::string kind;  // kNodeFolder or kNodeRequest
  std::string name;
  std::string path;
  std::string method;          // requests only, as stored
  std::string url;             // requests only, as stored
  std::vector<Node> children;  // folders only
  std::string problem;         // unreadable files only: why the file could not be used
};

// Saved requests in nested folders. Folder paths are relative to the root with "/"; "" is
// the root. The context is accepted and not consulted.
class CollectionStore {
 public:
  virtual ~CollectionStore() = default;
  virtual const std::string& Root() const = 0;
  virtual base::Result<std::vector<Node>> Tree(const base::Context& ctx) = 0;
  virtual base::Result<Request> Get(const base::Context& ctx, std::string_view id) = 0;
  // The folder holding the request's file.
  virtual base::Result<std::string> Locate(const base::Context& ctx, std::string_view id) = 0;
  // A new request goes into `folder`; an existing one is rewritten where it lies.
  virtual base::Result<Request> Save(const base::Context& ctx, std::string_view folder,
                                     const Request& request) = 0;
  // A request whose identifier was just made, so that no file can hold it yet: written into
  // `folder` without first looking the identifier up (a miss rescans the whole tree, which
  // made an import of many requests quadratic).
  virtual base::Result<Request> SaveNew(const base::Context& ctx, std::string_view folder,
                                        const Request& request) {
    return Save(ctx, folder, request);
  }
  virtual base::Status Delete(const base::Context& ctx, std::string_view id) = 0;
  virtual base::Status Move(const base::Context& ctx, std::string_view id,
                            std::string_view folder) = 0;
  virtual base::Result<std::string> CreateFolder(const base::Context& ctx, std::string_view parent,
                                                 std::string_view name) = 0;
  // The child folder named by `name`, created when missing; the name is not checked.
  virtual base::Result<std::string> EnsureFolder(std::string_view parent,
                                                 std::string_view name) = 0;
  virtual base::Result<std::string> RenameFolder(const base::Context& ctx, std::string_view path,
                                                 std::string_view name) = 0;
  virtual base::Status DeleteFolder(const base::Context& ctx, std::string_view path) = 0;
};

// The environments of a workspace, secret values included on reading.
class EnvironmentStore {
 public:
  virtual ~EnvironmentStore() = default;
  virtual const std::string& Root() const = 0;
  // Sorted by lower-cased name, stable.
  virtual base::Result<std::vector<Environment>> List(const base::Context& ctx) = 0;
  // ErrEnvironmentNotFound when no file holds `id`.
  virtual base::Result<Environment> Get(const base::Context& ctx, std::string_view id) = 0;
  virtual base::Result<Environment> Save(const base::Context& ctx, const Environment& env) = 0;
  virtual base::Status Delete(const base::Context& ctx, std::string_view id) = 0;
  // The environment files the last listing could not take, in file-name order.
  virtual std::vector<workspace::UnreadableFile> Unreadable() const { return {}; }
};

}  // namespace vantrell::domain::apiclient
