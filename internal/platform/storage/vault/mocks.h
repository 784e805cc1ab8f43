// The mock rules of one workspace: one rule file per rule in the flat folder "mocks", named
// after the rule (a convenience only: a rule is found by the "id" inside its file). Every
// call reads the folder afresh, a listing reading again only the rule files that changed
// since the last one; the one lock orders this store's own file work.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "internal/domain/mocks/store.h"
#include "internal/platform/storage/vault/file_cache.h"
#include "internal/platform/storage/vault/known_files.h"

namespace vantrell::platform::storage::vault {

class Mocks final : public domain::mocks::Store {
 public:
  // `settle`: how long a file must have been left alone before a listing trusts what an
  // earlier one read from it.
  explicit Mocks(std::string root, std::chrono::nanoseconds settle = kFileSettle)
      : root_(std::move(root)), read_(settle), known_(root_) {}

  const std::string& Root() const override { return root_; }
  // Files that cannot be read, that fail validation or that have no "id" are left out; a
  // file whose "id" another file keeps (KnownFiles) gets one of its own written into it.
  base::Result<std::vector<domain::mocks::Rule>> List(const base::Context& ctx) override;
  base::Result<domain::mocks::Rule> Get(const base::Context& ctx,
                                        const domain::mocks::ID& id) override;
  base::Result<domain::mocks::Rule> Save(const base::Context& ctx, const domain::mocks::Rule& rule,
                                         const domain::mocks::BodyChange& change) override;
  base::Status Delete(const base::Context& ctx, const domain::mocks::ID& id) override;
  std::vector<domain::workspace::UnreadableFile> Unreadable() const override;

 private:
  struct Listed;
  static std::optional<Listed> ReadListed(const std::string& path);
  // The rule file that keeps `id` (KnownFiles); run under the lock.
  base::Result<std::string> Locate(const domain::mocks::ID& id);

  std::string root_;
  mutable std::mutex mu_;
  // A rule file as a listing takes it: the rule, or why not.
  struct Listed {
    domain::mocks::Rule rule;
    std::string problem;
  };
  FileCache<Listed> read_;                                     // under mu_
  std::vector<domain::workspace::UnreadableFile> unreadable_;  // of the last List, under mu_
  KnownFiles known_;
};

}  // namespace vantrell::platform::storage::vault
