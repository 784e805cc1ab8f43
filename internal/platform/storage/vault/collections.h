// The saved requests of one workspace: one ".request.json" file per request in nested folders
// under "collections", named after the request. A request is found by the "id" in its file
// through an index that a missed lookup rebuilds; no file content is cached.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/apiclient/store.h"
#include "internal/platform/storage/vault/file_index.h"
#include "internal/platform/storage/vault/folder_tree.h"

namespace vantrell::platform::storage::vault {

inline constexpr std::string_view kRequestSuffix = ".request.json";

class Collections final : public domain::apiclient::CollectionStore {
 public:
  // Nothing is read or created until the first call.
  explicit Collections(std::string root);

  const std::string& Root() const override { return index_.Root(); }
  // Creates the root when missing; files that cannot be read or have no "id" are left out.
  base::Result<std::vector<domain::apiclient::Node>> Tree(const base::Context& ctx) override;
  base::Result<domain::apiclient::Request> Get(const base::Context& ctx,
                                               std::string_view id) override;
  base::Result<std::string> Locate(const base::Context& ctx, std::string_view id) override;
  base::Result<domain::apiclient::Request> Save(const base::Context& ctx, std::string_view folder,
                                                const domain::apiclient::Request& request) override;
  base::Result<domain::apiclient::Request> SaveNew(
      const base::Context& ctx, std::string_view folder,
      const domain::apiclient::Request& request) override;
  base::Status Delete(const base::Context& ctx, std::string_view id) override;
  base::Status Move(const base::Context& ctx, std::string_view id,
                    std::string_view folder) override;
  base::Result<std::string> CreateFolder(const base::Context& ctx, std::string_view parent,
                                         std::string_view name) override;
  base::Result<std::string> EnsureFolder(std::string_view parent, std::string_view name) override;
  base::Result<std::string> RenameFolder(const base::Context& ctx, std::string_view path,
                                         std::string_view name) override;
  base::Status DeleteFolder(const base::Context& ctx, std::string_view path) override;

 private:
  base::Result<domain::apiclient::Request> Read(std::string_view id, const std::string& path);
  base::Result<domain::apiclient::Request> Write(std::string_view folder,
                                                 const domain::apiclient::Request& input,
                                                 FileIndex::Identity identity);

  FileIndex index_;
  FolderTree folders_;
};

}  // namespace vantrell::platform::storage::vault
