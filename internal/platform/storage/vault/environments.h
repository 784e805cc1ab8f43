// The environments of one workspace: one ".environment.json" file per environment in the flat
// folder "environments", named after it, found by the "id" inside. Values of variables marked
// secret never go into those files: they live in a private file of this machine, reached
// through a seam that the session binds to the workspace's machine-local state folder.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/domain/apiclient/store.h"
#include "internal/platform/storage/vault/known_files.h"

namespace vantrell::platform::storage::vault {

inline constexpr std::string_view kEnvironmentSuffix = ".environment.json";

// The machine-local file of secret values: where it is read, and how it is replaced (only
// ever readable by the user).
struct PrivateFile {
  std::string path;
  std::function<base::Status(const base::json::Value&)> write;
};

class Environments final : public domain::apiclient::EnvironmentStore {
 public:
  // Nothing is read or created until the first call.
  Environments(std::string root, PrivateFile secrets);

  const std::string& Root() const override { return root_; }
  // Unreadable and id-less files are left out; a file whose "id" another file keeps
  // (KnownFiles) gets one of its own written into it.
  base::Result<std::vector<domain::apiclient::Environment>> List(const base::Context& ctx) override;
  base::Result<domain::apiclient::Environment> Get(const base::Context& ctx,
                                                   std::string_view id) override;
  // A failed write of either file loses no secret value: the private file gets this
  // environment's old values and the new ones first; keys no longer secret leave it only
  // once the environment file is written.
  base::Result<domain::apiclient::Environment> Save(
      const base::Context& ctx, const domain::apiclient::Environment& env) override;
  base::Status Delete(const base::Context& ctx, std::string_view id) override;
  std::vector<domain::workspace::UnreadableFile> Unreadable() const override;

 private:
  // Environment identifier to trimmed key to value.
  using Secrets = std::map<std::string, std::map<std::string, std::string>>;

  struct Read {
    std::string path;
    domain::apiclient::Environment env;  // as stored
  };
  // Every readable environment file with an identifier, in file-name order.
  base::Result<std::vector<Read>> ReadAll();
  static std::vector<KnownFiles::Claim> Claims(const std::vector<Read>& read);
  // The file that keeps `id` (KnownFiles).
  base::Result<std::string> Locate(std::string_view id);
  // A missing file is empty; any other failure is returned.
  base::Result<Secrets> ReadSecrets() const;
  // The stored secrets for a change: a file that no longer reads is moved aside (its bytes
  // kept beside it for recovery, named with ".damaged" and the time) so that saving goes on
  // instead of failing for good.
  base::Result<Secrets> SecretsForChange() const;
  base::Status WriteSecrets(const Secrets& secrets) const;
  // Secret variables with an empty value take the stored one; a damaged file counts as empty.
  void FillSecrets(domain::apiclient::Environment& env) const;

  std::string root_;
  PrivateFile secrets_;
  mutable std::mutex mu_;  // every read-modify-write of the private file; unreadable_
  std::vector<domain::workspace::UnreadableFile> unreadable_;  // of the last listing
  KnownFiles known_;
};

}  // namespace vantrell::platform::storage::vault
