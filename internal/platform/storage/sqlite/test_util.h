// Helpers for the database tests: temporary workspace folders and raw SQL.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <string>

#include "internal/domain/traffic/exchange.h"
#include "internal/platform/storage/sqlite/sqlite.h"
#include "internal/testing/files.h"

namespace vantrell::platform::storage::sqlite::testing {

// A temporary folder removed with everything in it at the end of the test.
class TempDir : public vantrell::testing::TempDir {
 public:
  TempDir() : vantrell::testing::TempDir("vt-db-test") {}
};

// A plain SQLite connection of its own, outside the pool (another program, or a test's
// direct look at the file).
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
    EXPECT_EQ(AddTimeFunction(db_), SQLITE_OK);
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Runs statements; returns the error text or "".
  std::string Exec(const std::string& sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
    std::string out = rc == SQLITE_OK ? "" : (msg ? msg : sqlite3_errstr(rc));
    sqlite3_free(msg);
    return out;
  }
  // The rows of a query as text, columns joined by "|", rows by "\n".
  std::string Query(const std::string& sql) {
    std::string out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      return std::string("error: ") + sqlite3_errmsg(db_);
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      if (!out.empty()) out += "\n";
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (i > 0) out += "|";
        const auto* t = sqlite3_column_text(s, i);
        out += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
    }
    sqlite3_finalize(s);
    return out;
  }
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A completed GET exchange of 2024-05-01T10:00:00Z without a response.
inline domain::traffic::Exchange Make(std::string id, std::string origin, std::string host,
                                      std::string path) {
  domain::traffic::Exchange e;
  e.id = std::move(id);
  e.origin = std::move(origin);
  e.scheme = "http";
  e.state = "completed";
  e.request.method = "GET";
  e.request.url = domain::traffic::Url{"http", std::move(host), std::move(path), ""};
  e.started_at = base::Time::FromUnix(1714557600, 0, 0);
  return e;
}

// A body stored inline, of media type "x/y" and the media kind `kind`.
inline domain::traffic::Body InlineBody(std::string bytes, std::string kind) {
  domain::traffic::Body b;
  b.size = static_cast<int64_t>(bytes.size());
  b.storage = "inline";
  b.media_type = {"x/y", "", std::move(kind)};
  b.inline_bytes = std::move(bytes);
  return b;
}

}  // namespace vantrell::platform::storage::sqlite::testing
