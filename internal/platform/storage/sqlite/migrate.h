// Reading the numbered migration scripts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/storage/sqlite/sqlite.h"

namespace vantrell::platform::storage::sqlite {

// "0001_exchanges.sql" → (1, "exchanges"): the decimal number before the first "_" and the
// rest of the name without ".sql".
base::Result<std::pair<int64_t, std::string>> ParseMigrationName(std::string_view file);
// The ".sql" files (subfolders skipped) in ascending version order; a number used twice is
// an error.
base::Result<std::vector<Migration>> LoadMigrations(std::span<const MigrationFile> files);

}  // namespace vantrell::platform::storage::sqlite
