#include "internal/platform/storage/sqlite/memory_index.h"

#include <sqlite3.h>

namespace vantrell::platform::storage::sqlite {

base::Error MemoryIndexError(sqlite3* db, int rc) {
  const char* msg =
      db != nullptr && sqlite3_extended_errcode(db) == rc ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return base::Error::New(std::string("поисковый индекс в памяти: ") + msg);
}

base::Result<sqlite3*> OpenMemoryIndex() {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      ":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    base::Error err = MemoryIndexError(db, rc);
    sqlite3_close_v2(db);
    return base::Fail(err);
  }
  return db;
}

base::Status ExecMemoryIndex(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
  sqlite3_free(msg);
  if (rc != SQLITE_OK) return base::Fail(MemoryIndexError(db, rc));
  return base::Ok();
}

}  // namespace vantrell::platform::storage::sqlite
