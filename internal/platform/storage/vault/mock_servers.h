// The mock-server definitions of one workspace, kept under "mock-servers": one folder per
// server with its manifest "server.json", endpoint files ("*.endpoint.json" with their body
// files beside them) at any depth, sub-folders as endpoint folders. A server is known by
// the "id" in its manifest, never by its folder's name. Every call reads from disk; one lock
// orders this store's own file work. Names beginning with "." are never read.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/mocks/endpoint_batch.h"
#include "internal/domain/mocks/server_store.h"
#include "internal/platform/storage/vault/folder_tree.h"
#include "internal/platform/storage/vault/known_files.h"

namespace vantrell::platform::storage::vault {

inline constexpr std::string_view kEndpointSuffix = ".endpoint.json";
inline constexpr std::string_view kServerManifest = "server.json";
inline constexpr std::string_view kLegacyServerSuffix = ".server.json";

inline const base::Error ErrServerNoID = base::Error::Sentinel("у мок-сервера нет идентификатора");
inline const base::Error ErrEndpointNoID = base::Error::Sentinel("у ручки нет идентификатора");
inline const base::Error ErrLegacyServerUnreadable =
    base::Error::Sentinel("файл мок-сервера прежнего формата не читается");

class MockServers final : public domain::mocks::ServerStore, public domain::mocks::EndpointBatch {
 public:
  explicit MockServers(std::string root) : root_(std::move(root)), known_(root_) {}

  const std::string& Root() const override { return root_; }
  // A server folder whose manifest repeats an "id" that another folder keeps (KnownFiles; a
  // folder copied by hand) gets an identifier of its own written into its manifest.
  base::Result<std::vector<domain::mocks::Server>> List(const base::Context& ctx) override;
  base::Result<domain::mocks::Server> Get(const base::Context& ctx,
                                          const domain::mocks::ServerID& id) override;
  base::Result<domain::mocks::Server> SaveServer(const base::Context& ctx,
                                                 const domain::mocks::ServerID& id,
                                                 std::string_view name, int64_t port) override;
  base::Status Delete(const base::Context& ctx, const domain::mocks::ServerID& id) override;
  // Server folders and endpoint files the last List left out, with their reasons.
  std::vector<domain::workspace::UnreadableFile> Unreadable() const override;
  base::Result<domain::mocks::Server> Duplicate(
      const base::Context& ctx, const domain::mocks::ServerID& source,
      const domain::mocks::ServerID& copy, int64_t port,
      const std::function<domain::mocks::ID()>& new_id) override;
  base::Result<domain::mocks::Server> SaveEndpoint(
      const base::Context& ctx, const domain::mocks::ServerID& id,
      const domain::mocks::Endpoint& endpoint, const domain::mocks::BodyChange& change) override;
  // Finds the endpoints' files in one walk of the server's folder.
  base::Result<domain::mocks::Server> SaveEndpoints(
      const base::Context& ctx, const domain::mocks::ServerID& id,
      const std::vector<domain::mocks::Endpoint>& endpoints) override;
  base::Status AddEndpoint(const base::Context& ctx, const domain::mocks::ServerID& id,
                           const domain::mocks::Endpoint& endpoint,
                           const domain::mocks::BodyChange& change) override;
  base::Result<domain::mocks::Server> DeleteEndpoint(const base::Context& ctx,
                                                     const domain::mocks::ServerID& id,
                                                     const domain::mocks::ID& endpoint) override;
  base::Result<std::string> EnsureFolder(const base::Context& ctx,
                                         const domain::mocks::ServerID& id, std::string_view parent,
                                         std::string_view name) override;
  base::Result<domain::mocks::Server> CreateFolder(const base::Context& ctx,
                                                   const domain::mocks::ServerID& id,
                                                   std::string_view parent,
                                                   std::string_view name) override;
  base::Result<domain::mocks::Server> RenameFolder(const base::Context& ctx,
                                                   const domain::mocks::ServerID& id,
                                                   std::string_view folder,
                                                   std::string_view name) override;
  base::Result<domain::mocks::Server> MoveFolder(const base::Context& ctx,
                                                 const domain::mocks::ServerID& id,
                                                 std::string_view folder,
                                                 std::string_view parent) override;
  base::Result<domain::mocks::Server> DeleteFolder(const base::Context& ctx,
                                                   const domain::mocks::ServerID& id,
                                                   std::string_view folder) override;

 private:
  // A visible folder of the root: its manifest's identifier, or why it has none.
  struct Folder {
    std::string path;
    std::string id;
    bool own_name = false;
    std::string problem;
  };
  base::Result<std::vector<Folder>> ReadFolders() const;
  static std::vector<KnownFiles::Claim> Claims(const std::vector<Folder>& folders);
  // The folder that keeps `id` (KnownFiles); under the lock.
  base::Result<std::string> Locate(const domain::mocks::ServerID& id);
  // The server folder's tree with the store's folder rule and errors.
  FolderTree TreeOf(const std::string& folder) const;
  // Locates the server, runs `op` on its tree and reads the server back.
  base::Result<domain::mocks::Server> WithFolders(
      const domain::mocks::ServerID& id,
      const std::function<base::Status(const FolderTree& tree)>& op);
  // Writes the endpoint file and its body into the server's folder, moving the endpoint's
  // present file when `existing` (new ones skip the search); returns the server's folder.
  base::Result<std::string> WriteEndpoint(const domain::mocks::ServerID& id,
                                          const domain::mocks::Endpoint& input,
                                          const domain::mocks::BodyChange& change, bool existing);
  // The same for a checked endpoint within the located server `folder`, its present file
  // being `current` (empty for none).
  base::Status WriteEndpointIn(const std::string& folder, const domain::mocks::Endpoint& e,
                               const domain::mocks::BodyChange& change,
                               const std::string& current) const;
  // Turns every "*.server.json" file of the root into a server folder; under the lock.
  void MigrateLegacy() const;

  std::string root_;
  mutable std::mutex mu_;
  KnownFiles known_;
  std::vector<domain::workspace::UnreadableFile> unreadable_;  // of the last List, under mu_
};

// Reads one server folder: manifest, visible folders and usable endpoints, normalised,
// validated and sorted. Endpoint files left out are added to `unreadable` when given, named
// from the server folder's parent.
base::Result<domain::mocks::Server> ReadServerFolder(
    const std::string& folder,
    std::vector<domain::workspace::UnreadableFile>* unreadable = nullptr);

// Converts one older single-file server into a folder of `root`.
base::Status MigrateLegacyServer(const std::string& root, const std::string& file);

}  // namespace vantrell::platform::storage::vault
