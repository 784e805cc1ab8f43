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

namespace vantrell::platform::storage::vault {

class Mocks final : public domain::mocks::Store {
 public:
  // `settle`: how long a file must have been left alone before a listing trusts what an
  // earlier one read from it.
  explicit Mocks(std::string root, std::chrono::nanoseconds settle = kFileSettle)
      : root_(std::move(root)), read_(settle) {}

  const std::string& Root() const override { return root_; }
  // Creates the folder when missing. Files that cannot be read, that fail validation, that
  // have no "id" or repeat one already listed (a copy made beside the first) are left out.
  base::Result<std::vector<domain::mocks::Rule>> List(const base::Context& ctx) override;
  base::Result<domain::mocks::Rule> Get(const base::Context& ctx,
                                        const domain::mocks::ID& id) override;
  base::Result<domain::mocks::Rule> Save(const base::Context& ctx, const domain::mocks::Rule& rule,
                                         const domain::mocks::BodyChange& change) override;
  base::Status Delete(const base::Context& ctx, const domain::mocks::ID& id) override;

 private:
  // The first rule file, in file-name order, holding `id`; run under the lock.
  base::Result<std::string> Locate(const domain::mocks::ID& id) const;

  std::string root_;
  std::mutex mu_;
  FileCache<domain::mocks::Rule> read_;  // under mu_
};

}  // namespace vantrell::platform::storage::vault
