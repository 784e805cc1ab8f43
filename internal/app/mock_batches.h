// The group switches of the mocks page: enabling, disabling and deleting several rules of
// the open workspace in one call. Batches are not atomic: each rule is saved under the
// store's lock on its own, and the cache is reloaded once at the end.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "internal/app/session.h"

namespace vantrell::app {

// The rules handled, in the given order, and the first failure (which stops the loop). A
// rule already in the wanted state is not written.
std::pair<std::vector<domain::mocks::Rule>, base::Status> SetMocksEnabled(
    const Sessions& sessions, const base::Context& ctx, const std::vector<std::string>& ids,
    bool enabled);

// The identifiers deleted (a rule already gone counts as deleted) and the first failure.
std::pair<std::vector<std::string>, base::Status> DeleteMocks(const Sessions& sessions,
                                                              const base::Context& ctx,
                                                              const std::vector<std::string>& ids);

}  // namespace vantrell::app
