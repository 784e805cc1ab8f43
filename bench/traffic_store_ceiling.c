#include "traffic_store_ceiling.h"

#include <sqlite3.h>
#include <stdio.h>
#include <time.h>

static double now_seconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int fail(sqlite3* db, const char* what) {
  fprintf(stderr, "ceiling: %s: %s\n", what, sqlite3_errmsg(db));
  return -1;
}

static void bind_value(sqlite3_stmt* s, int i, const struct vt_ceiling_value* v) {
  switch (v->kind) {
    case VT_CEILING_INT:
      sqlite3_bind_int64(s, i, v->i);
      break;
    case VT_CEILING_REAL:
      sqlite3_bind_double(s, i, v->d);
      break;
    case VT_CEILING_TEXT:
      sqlite3_bind_text64(s, i, v->p, v->n, SQLITE_STATIC, SQLITE_UTF8);
      break;
    case VT_CEILING_BLOB:
      if (v->n == 0) {
        sqlite3_bind_zeroblob(s, i, 0);
      } else {
        sqlite3_bind_blob64(s, i, v->p, v->n, SQLITE_STATIC);
      }
      break;
    default:
      sqlite3_bind_null(s, i);
      break;
  }
}

static int store_batch(sqlite3* db, sqlite3_stmt* reserve, sqlite3_stmt* insert,
                       sqlite3_stmt* index, const struct vt_ceiling_row* rows, size_t n) {
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", 0, 0, 0) != SQLITE_OK) return fail(db, "begin");
  sqlite3_bind_int64(reserve, 1, (sqlite3_int64)n);
  if (sqlite3_step(reserve) != SQLITE_ROW) return fail(db, "reserve");
  sqlite3_int64 first = sqlite3_column_int64(reserve, 0) - (sqlite3_int64)n + 1;
  sqlite3_reset(reserve);
  for (size_t r = 0; r < n; ++r) {
    const struct vt_ceiling_row* row = &rows[r];
    bind_value(insert, 1, &row->values[0]);
    sqlite3_bind_int64(insert, 2, first + (sqlite3_int64)r);
    for (int v = 1; v < row->count; ++v) bind_value(insert, v + 2, &row->values[v]);
    if (sqlite3_step(insert) != SQLITE_DONE) return fail(db, "insert");
    sqlite3_reset(insert);
    if (index != 0 && sqlite3_changes(db) == 1) {
      sqlite3_bind_int64(index, 1, first + (sqlite3_int64)r);
      sqlite3_bind_text64(index, 2, row->document, row->document_size, SQLITE_STATIC, SQLITE_UTF8);
      if (sqlite3_step(index) != SQLITE_DONE) return fail(db, "index");
      sqlite3_reset(index);
    }
  }
  if (sqlite3_exec(db, "COMMIT", 0, 0, 0) != SQLITE_OK) return fail(db, "commit");
  return 0;
}

double vt_store_ceiling(const char* path, int (*functions)(struct sqlite3*), const char* schema,
                        const char* insert_sql, const struct vt_ceiling_row* rows, size_t n,
                        size_t batch, int with_index) {
  sqlite3* db = 0;
  sqlite3_stmt *reserve = 0, *insert = 0, *index = 0;
  double rate = -1;
  if (sqlite3_open(path, &db) != SQLITE_OK) {
    fail(db, "open");
    goto done;
  }
  /* The store's connection settings. */
  if (sqlite3_exec(db,
                   "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; "
                   "PRAGMA synchronous = NORMAL;",
                   0, 0, 0) != SQLITE_OK ||
      functions(db) != SQLITE_OK || sqlite3_exec(db, schema, 0, 0, 0) != SQLITE_OK) {
    fail(db, "schema");
    goto done;
  }
  if (sqlite3_prepare_v2(db,
                         "UPDATE exchange_sequence SET value = value + ? WHERE id = 1 "
                         "RETURNING value",
                         -1, &reserve, 0) != SQLITE_OK ||
      sqlite3_prepare_v2(db, insert_sql, -1, &insert, 0) != SQLITE_OK ||
      (with_index && sqlite3_prepare_v2(db,
                                        "INSERT INTO exchange_search (rowid, content) "
                                        "VALUES (?, ?)",
                                        -1, &index, 0) != SQLITE_OK)) {
    fail(db, "prepare");
    goto done;
  }
  double start = now_seconds();
  for (size_t at = 0; at < n; at += batch) {
    size_t size = n - at < batch ? n - at : batch;
    if (store_batch(db, reserve, insert, index, rows + at, size) != 0) goto done;
  }
  double secs = now_seconds() - start;
  rate = secs > 0 ? (double)n / secs : 0;
done:
  sqlite3_finalize(reserve);
  sqlite3_finalize(insert);
  sqlite3_finalize(index);
  sqlite3_close(db);
  return rate;
}
