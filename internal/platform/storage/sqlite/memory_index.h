// Private full-text indexes in memory that read documents as "exchange_search" does: the
// documents of the exchanges the indexer has not reached (search_tail.h), and those a short
// search matches row by row (search_rows.h).
#pragma once

#include <string>

#include "internal/base/error.h"

struct sqlite3;

namespace vantrell::platform::storage::sqlite {

// A table's definition after "CREATE VIRTUAL TABLE <name> USING ": contentless, with the
// tokenizer of "exchange_search", so that a full-text query means the same on both.
inline constexpr const char* kMemoryIndexTable =
    "fts5(content, content = '', tokenize = 'unicode61 remove_diacritics 2')";

// An error of such a database: "поисковый индекс в памяти: ...".
base::Error MemoryIndexError(sqlite3* db, int rc);
// A new private database in memory (for one thread at a time).
base::Result<sqlite3*> OpenMemoryIndex();
// Runs `sql` on it.
base::Status ExecMemoryIndex(sqlite3* db, const std::string& sql);

}  // namespace vantrell::platform::storage::sqlite
