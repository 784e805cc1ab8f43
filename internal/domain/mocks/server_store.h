// The mock-server definitions of one workspace as the controller and the session see them.
// Every operation reads from disk; a returned server is the one read back after the change.
// The context is not consulted. The file implementation lives in the workspace vault.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/domain/mocks/server.h"
#include "internal/domain/mocks/store.h"

namespace vantrell::domain::mocks {

class ServerStore {
 public:
  virtual ~ServerStore() = default;
  virtual const std::string& Root() const = 0;
  // Every readable server, by lower-cased name; older single-file servers are converted.
  virtual base::Result<std::vector<Server>> List(const base::Context& ctx) = 0;
  virtual base::Result<Server> Get(const base::Context& ctx, const ServerID& id) = 0;
  // Creates the server, or changes the name and port of an existing one.
  virtual base::Result<Server> SaveServer(const base::Context& ctx, const ServerID& id,
                                          std::string_view name, int64_t port) = 0;
  virtual base::Status Delete(const base::Context& ctx, const ServerID& id) = 0;
  // Server folders and endpoint files the last List could not take, relative to the root.
  virtual std::vector<workspace::UnreadableFile> Unreadable() const { return {}; }
  // A copy named "<name> (копия)" whose endpoints get identifiers from `new_id`.
  virtual base::Result<Server> Duplicate(const base::Context& ctx, const ServerID& source,
                                         const ServerID& copy, int64_t port,
                                         const std::function<ID()>& new_id) = 0;
  virtual base::Result<Server> SaveEndpoint(const base::Context& ctx, const ServerID& id,
                                            const Endpoint& endpoint, const BodyChange& change) = 0;
  // Saves an endpoint whose identifier the server does not hold yet, without reading the
  // server back: drafts that add many endpoints in a row read it once at the end.
  virtual base::Status AddEndpoint(const base::Context& ctx, const ServerID& id,
                                   const Endpoint& endpoint, const BodyChange& change) = 0;
  virtual base::Result<Server> DeleteEndpoint(const base::Context& ctx, const ServerID& id,
                                              const ID& endpoint) = 0;
  // The server-relative path of the folder named by the slug of `name` in `parent`.
  virtual base::Result<std::string> EnsureFolder(const base::Context& ctx, const ServerID& id,
                                                 std::string_view parent,
                                                 std::string_view name) = 0;
  virtual base::Result<Server> CreateFolder(const base::Context& ctx, const ServerID& id,
                                            std::string_view parent, std::string_view name) = 0;
  virtual base::Result<Server> RenameFolder(const base::Context& ctx, const ServerID& id,
                                            std::string_view folder, std::string_view name) = 0;
  virtual base::Result<Server> MoveFolder(const base::Context& ctx, const ServerID& id,
                                          std::string_view folder, std::string_view parent) = 0;
  virtual base::Result<Server> DeleteFolder(const base::Context& ctx, const ServerID& id,
                                            std::string_view folder) = 0;
};

}  // namespace vantrell::domain::mocks
