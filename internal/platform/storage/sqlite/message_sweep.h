// Removal of WebSocket messages whose exchange is not stored: their handshake exchange was
// dropped, lost in a failed batch or stored in another workspace, and nothing else would
// ever delete them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/platform/storage/sqlite/sqlite.h"

namespace vantrell::platform::storage::sqlite {

// In one write transaction, deletes the messages of every exchange identifier that has no
// exchange row, except the identifiers that `spared` gives (exchanges that are accepted but
// not yet saved). `spared` is called once the write lock is held, so a message stored
// after that belongs to an exchange it already knows of. Returns the rows deleted.
base::Result<int64_t> DeleteOrphanMessages(const base::Context& ctx, Database& db,
                                           const std::function<std::vector<std::string>()>& spared);

}  // namespace vantrell::platform::storage::sqlite
