// The workspace database: a small pool of SQLite connections with fixed settings, context
// deadlines on every statement, one transaction routine and the embedded migrations.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/platform/storage/sqlite/writer_lock.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vantrell::platform::storage::sqlite {

// The SQLite result code behind a database error (see CodeOf). The error's text is ours, in
// Russian, chosen by the code; SQLite's own English message stays here for the log.
struct SqliteCode {
  int code = 0;          // extended result code
  std::string original;  // SQLite's message
};
// The text of a result code ("файл базы данных повреждён"); a code without one gets
// "ошибка базы данных (код N)".
std::string CodeText(int code);
// The extended result code carried by `err`, or 0 when it is not a database error.
int CodeOf(const base::Error& err);
// Whether the database was locked by another connection for longer than the busy wait.
bool IsBusy(const base::Error& err);

// Adds vt_time_ns(text) (the instant of an RFC 3339 text in nanoseconds since the Unix epoch,
// NULL when it does not parse) to a connection: the schema's triggers and queries use it, so a
// connection opened outside the pool needs it to write traffic. An SQLite result code.
int AddTimeFunction(sqlite3* db);

// The size the write-ahead log file is cut back to when it starts over.
inline constexpr int64_t kJournalSizeLimit = int64_t{64} << 20;
// Free pages given back to the system in one transaction (16 MiB of 4 KiB pages).
inline constexpr int64_t kVacuumStep = 4096;
// A file without auto-vacuum whose pages in use take at most this much is rewritten with it
// by Compact, since that holds the writers for a moment only; a larger one is rewritten when
// it is opened (see the traffic store).
inline constexpr int64_t kRewriteAtOnceBytes = int64_t{64} << 20;

struct Options {
  std::string path;
  int max_open = 4;
  int max_idle = 4;
  std::chrono::seconds max_lifetime{3600};
  std::chrono::milliseconds busy_timeout{5000};
  bool foreign_keys = true;
  bool migrate = true;
  // After migrating, index in the background what a new index does not cover yet.
  bool backfill = true;
  // Write the search documents of saved exchanges on a thread of their own (see
  // SearchIndexer); without it they are written only by IndexPending.
  bool index_behind = true;
};
// The settings of a workspace database at `path`.
Options DefaultOptions(std::string path);

class Conn;
class LiteralBackfill;
class SearchIndexer;
class UnindexedDocuments;
class Database;
class Transaction;
class Checkpointer;

// A connection borrowed from the pool and bound to a context; returned when destroyed.
class Lease {
 public:
  Lease(Lease&& o) noexcept;
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  Conn& operator*() const { return *conn_; }

 private:
  friend class Database;
  Lease(Database* db, std::unique_ptr<Conn> conn, const base::Context& ctx);
  Database* db_;
  std::unique_ptr<Conn> conn_;
};

// One prepared statement of a connection, borrowed from its cache; reset when destroyed.
// Bind indexes and column indexes start at 1 and 0, as in SQLite.
class Stmt {
 public:
  Stmt(Stmt&& o) noexcept
      : conn_(o.conn_), stmt_(std::exchange(o.stmt_, nullptr)), cached_(o.cached_) {}
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  Stmt& Bind(int i, int64_t v);
  Stmt& Bind(int i, int v) { return Bind(i, static_cast<int64_t>(v)); }
  Stmt& Bind(int i, double v);
  Stmt& Bind(int i, std::string_view text);
  Stmt& Bind(int i, const char* text) { return Bind(i, std::string_view(text)); }
  Stmt& Bind(int i, const std::string& text) { return Bind(i, std::string_view(text)); }
  Stmt& BindBlob(int i, std::string_view bytes);  // empty: a zero-length blob
  Stmt& BindNull(int i);
  // A text, or NULL when absent.
  Stmt& Bind(int i, const std::optional<std::string>& text);

  // One step: true when a row is ready, false when done.
  base::Result<bool> Step();
  // Steps to the end; rows are ignored.
  base::Status Exec();
  // Resets the statement and clears its bindings for another use.
  void Reset();

  bool IsNull(int col) const;
  int64_t Int(int col) const;
  double Real(int col) const;
  std::string Text(int col) const;  // NULL reads as empty
  std::string Blob(int col) const;  // NULL reads as empty
  // The bytes of a text or blob column without a copy, valid until the next step or reset.
  std::string_view View(int col) const;

 private:
  friend class Conn;
  Stmt(Conn* conn, sqlite3_stmt* stmt, bool cached) : conn_(conn), stmt_(stmt), cached_(cached) {}
  Conn* conn_;
  sqlite3_stmt* stmt_;
  bool cached_;
};

// One open connection. Used by one task at a time, while leased from the pool.
class Conn {
 public:
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // A prepared statement from the connection's cache (one statement text at a time: a
  // statement text borrowed twice at once gets a second, uncached statement).
  base::Result<Stmt> Prepare(std::string_view sql);
  // Runs one or more statements without parameters.
  base::Status Exec(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t Changes() const;
  // Rows changed by every statement of this connection since it was opened.
  int64_t TotalChanges() const;
  bool InTransaction() const;

  sqlite3* raw() const { return db_; }

 private:
  friend class Database;
  friend class Stmt;
  friend class Transaction;
  friend class Lease;
  Conn() = default;

  base::Error ErrorFor(int rc) const;
  void Bind(const base::Context* ctx);
  void Unbind();
  void Release(sqlite3_stmt* stmt, bool cached);
  void ResetAll();
  // Runs `sql` (COMMIT or ROLLBACK) without the context: ending a transaction must not be
  // interrupted halfway.
  base::Status ExecUninterrupted(std::string_view sql);
  // Rolls back an open transaction, if any.
  base::Status Rollback();
  static int OnBusy(void* self, int count);
  static int OnProgress(void* self);

  sqlite3* db_ = nullptr;
  std::chrono::milliseconds busy_timeout_{5000};
  std::chrono::steady_clock::time_point created_;
  // Set when the connection may not be used again (see ErrorFor); mutable as errors are
  // made by const members.
  mutable bool spent_ = false;
  int64_t generation_ = 0;  // the Database's file generation it was opened on
  const base::Context* ctx_ = nullptr;
  bool ignore_ctx_ = false;
  base::Context::Registration interrupt_;
  std::chrono::steady_clock::time_point busy_since_;
  struct Cached {
    sqlite3_stmt* stmt;
    bool borrowed;
  };
  std::map<std::string, Cached, std::less<>> cache_;
};

// An embedded migration file: (file name, script).
using MigrationFile = std::pair<std::string_view, std::string_view>;

// One numbered migration script.
struct Migration {
  int64_t version = 0;
  std::string name;
  std::string_view script;
};
// The numbered migrations built into the program ("0001_exchanges.sql", ...).
std::span<const MigrationFile> EmbeddedMigrations();

// The pooled database. Safe for concurrent use by any number of tasks.
class Database {
 public:
  // Opens (creating the file when missing), checks the connection within the context and,
  // when `options.migrate` is set, applies the embedded migrations.
  static base::Result<std::unique_ptr<Database>> Open(const base::Context& ctx, Options options);
  // The same with another set of migrations (for tests of the migration runner).
  static base::Result<std::unique_ptr<Database>> OpenWith(
      const base::Context& ctx, Options options, std::span<const MigrationFile> migrations);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& Path() const { return options_.path; }

  // Starts a write transaction: waits for this writer's turn (first come, first served
  // among the writers of this database), borrows a connection and runs BEGIN IMMEDIATE.
  // The error is the cause alone; callers say what they were starting.
  base::Result<Transaction> Begin(const base::Context& ctx);
  // Runs `work` in one write transaction (see Begin) on one connection; rolls back when it
  // fails, commits otherwise. `work` must use only the connection it is given.
  base::Status WithTransaction(const base::Context& ctx,
                               const std::function<base::Status(Conn&)>& work);
  // Runs `work` on one pooled connection outside a transaction of this routine.
  base::Status WithConn(const base::Context& ctx, const std::function<base::Status(Conn&)>& work);
  // Applies the embedded migrations that are not yet recorded.
  base::Status Migrate(const base::Context& ctx);
  base::Status MigrateWith(const base::Context& ctx, std::span<const MigrationFile> migrations);
  // Closes the idle connections; connections in use close when they come back. Later calls
  // fail.
  base::Status Close();

  // Gives back the space that deleted rows left: merges the full-text index's deleted
  // documents away (for at most `merging`), returns the free pages to the system (a
  // database made with incremental auto-vacuum), kVacuumStep pages a transaction, and
  // empties the write-ahead log on the writers' turn. A file without auto-vacuum that
  // holds at most kRewriteAtOnceBytes in use is rewritten with it first (RewriteForVacuum).
  base::Status Compact(const base::Context& ctx, std::chrono::milliseconds merging);

  // The file's pages and whether it gives its free pages back.
  struct Space {
    int64_t page_size = 0;
    int64_t pages = 0;       // in use and free
    int64_t free_pages = 0;  // on the free list
    bool incremental = false;  // incremental auto-vacuum: Compact returns free pages
  };
  base::Result<Space> FileSpace(const base::Context& ctx);
  // Rewrites the whole file with incremental auto-vacuum (a file made by earlier versions has
  // none, and only a rewrite can switch it on), on the writers' turn: every writer waits
  // until it is done. Its free pages go back to the system with it.
  base::Status RewriteForVacuum(const base::Context& ctx);

  // Connections currently open (in use or idle).
  int OpenConnections() const;

  // Whether the file at the path is no longer the one this database opened: deleted, or
  // replaced by another file (another program's reset, a `git clean`). One stat.
  bool FileReplaced() const;
  // Goes over to the file now at the path, making (and migrating) a new one when there is
  // none: idle connections to the old file are closed at once, those in use when they come
  // back, and the shared index of unindexed documents starts empty.
  base::Status Reopen(const base::Context& ctx);

  // `n` exchanges were saved: their search documents are written soon, behind the save.
  void IndexSoon(int64_t n);
  // Writes now every search document still missing.
  base::Status IndexPending(const base::Context& ctx);
  // Waits until the indexer has written every missing document, or `limit` passed (false
  // then, and also without an indexer thread).
  bool WaitIndexed(std::chrono::milliseconds limit);
  // The documents of the exchanges not indexed yet, shared by the searches of every
  // connection.
  UnindexedDocuments& Unindexed() { return *unindexed_; }
  // Waits until the log's checkpoint thread has run once more than it had when called, or
  // `limit` passed (false then). For tests that must not outrun it.
  bool WaitForCheckpoint(std::chrono::milliseconds limit);

 private:
  friend class Lease;
  explicit Database(Options options);
  static int OnWal(void* self, sqlite3* db, const char* name, int frames);
  base::Status Apply(const base::Context& ctx, const Migration& m);
  base::Result<std::unique_ptr<Conn>> Connect(const base::Context& ctx);
  base::Result<std::unique_ptr<Conn>> Acquire(const base::Context& ctx);
  void Return(std::unique_ptr<Conn> conn);

  Options options_;
  WriterLock writer_;
  std::unique_ptr<Checkpointer> checkpointer_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Conn>> idle_;
  int open_ = 0;
  bool closed_ = false;
  // Moves on with every Reopen; connections of an older one are not pooled again.
  int64_t generation_ = 0;
  // The device and inode of the file opened (0 while unknown).
  void NoteFile();
  std::atomic<uint64_t> file_dev_{0};
  std::atomic<uint64_t> file_ino_{0};
  // The log files last seen beside the file opened ("-wal", "-shm"): when the file is
  // replaced by another, they belong to the old one and must not be read with the new.
  mutable std::atomic<uint64_t> log_ino_[2] = {0, 0};
  std::unique_ptr<LiteralBackfill> backfill_;
  std::unique_ptr<SearchIndexer> indexer_;
  std::unique_ptr<UnindexedDocuments> unindexed_;
};

// One write transaction of the pool: the writer's turn, the connection and the open
// transaction. Destroyed without a successful Commit, it rolls back; whatever ended it,
// the connection goes back to the pool and the next writer gets its turn.
class Transaction {
 public:
  Transaction(Transaction&& o) noexcept
      : turn_(std::move(o.turn_)),
        lease_(std::move(o.lease_)),
        ctx_(o.ctx_),
        open_(std::exchange(o.open_, false)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Conn& conn() const { return *lease_; }
  // Commits unless the context has ended (then it rolls back and reports that). A failed
  // commit is rolled back too.
  base::Status Commit();
  // Rolls back now; the error of a rollback that failed.
  base::Status Rollback();

 private:
  friend class Database;
  Transaction(WriterLock::Guard turn, Lease lease, const base::Context& ctx)
      : turn_(std::move(turn)), lease_(std::move(lease)), ctx_(&ctx) {}

  // Declared in this order so that the connection is back in the pool before the turn
  // passes on.
  WriterLock::Guard turn_;
  Lease lease_;
  const base::Context* ctx_;
  bool open_ = true;
};

}  // namespace vantrell::platform::storage::sqlite
