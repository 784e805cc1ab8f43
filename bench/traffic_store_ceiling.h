/* The C ceiling of the traffic store: the same rows and documents stored straight through
 * SQLite (the same amalgamation build), batch by batch, from an empty database, without
 * any of the store's own code. What SaveBatch reaches is measured against it. */
#ifndef VANTRELL_BENCH_TRAFFIC_STORE_CEILING_H
#define VANTRELL_BENCH_TRAFFIC_STORE_CEILING_H

#include <stddef.h>
#include <stdint.h>

struct sqlite3;

#ifdef __cplusplus
extern "C" {
#endif

enum vt_ceiling_kind {
  VT_CEILING_NULL,
  VT_CEILING_INT,
  VT_CEILING_REAL,
  VT_CEILING_TEXT,
  VT_CEILING_BLOB
};

/* One bound value of the row insert. */
struct vt_ceiling_value {
  int kind;
  int64_t i;
  double d;
  const char* p;
  size_t n;
};

/* One exchange: the values of the row insert after its number (parameter 2 is the number),
 * and its search document. */
struct vt_ceiling_row {
  const struct vt_ceiling_value* values; /* parameters 1, 3, 4, ... of `insert_sql` */
  int count;
  const char* document;
  size_t document_size;
};

/* Creates `path` with `schema` (after `functions` added the SQL functions the schema uses to
 * the connection, returning an SQLite result code), then stores `rows` in transactions of
 * `batch`: the number reservation, `insert_sql` per row and, when `with_index`, the search row.
 * Returns the exchanges stored per second, or a negative value on failure (the error on
 * stderr). */
double vt_store_ceiling(const char* path, int (*functions)(struct sqlite3*), const char* schema,
                        const char* insert_sql, const struct vt_ceiling_row* rows, size_t n,
                        size_t batch, int with_index);

#ifdef __cplusplus
}
#endif

#endif
