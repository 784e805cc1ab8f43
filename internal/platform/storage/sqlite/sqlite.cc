#include "internal/platform/storage/sqlite/sqlite.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "internal/base/syserr.h"
#include "internal/base/time.h"
#include "internal/platform/storage/sqlite/checkpointer.h"
#include "internal/platform/storage/sqlite/literal_backfill.h"
#include "internal/platform/storage/sqlite/search_indexer.h"
#include "internal/platform/storage/sqlite/search_tail.h"

namespace vantrell::platform::storage::sqlite {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProgressOps = 1000;
constexpr size_t kStatementCacheSize = 64;

// vt_time_ns(text): the instant of an RFC 3339 text in nanoseconds since the Unix epoch,
// NULL when the text does not parse. Lets queries compare stored start times as times.
void TimeNsFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  int len = sqlite3_value_bytes(argv[0]);
  auto t = base::ParseRfc3339(std::string_view(text, static_cast<size_t>(len)));
  if (!t) {
    sqlite3_result_null(ctx);
    return;
  }
  // Saturates outside the range of 64-bit nanoseconds (years before 1678 or after 2262).
  const int64_t sec = t->Unix();
  int64_t ns;
  if (sec >= 9223372036) {
    ns = INT64_MAX;
  } else if (sec < -9223372036) {
    ns = INT64_MIN;
  } else {
    ns = sec * 1000000000 + t->Nanosecond();
  }
  sqlite3_result_int64(ctx, ns);
}

base::Error SqlError(int rc, const char* message) {
  std::string original = message != nullptr ? message : sqlite3_errstr(rc);
  // A trigger's RAISE carries a message our own schema wrote: it is shown as it is.
  std::string text = rc == SQLITE_CONSTRAINT_TRIGGER ? original : CodeText(rc);
  std::string logged = fmt::format("SQLite {}: {}", rc, original);
  return base::Error::Typed(SqliteCode{rc, std::move(original)}, std::move(text))
      .WithOriginal(std::move(logged));
}

}  // namespace

std::string CodeText(int code) {
  // Extended codes first where they say more than their primary one.
  switch (code) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return "такая запись в базе данных уже есть";
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return "запись базы данных ссылается на отсутствующую";
    case SQLITE_IOERR_NOMEM:
      return "не хватило памяти для работы с базой данных";
    case SQLITE_CANTOPEN_ISDIR:
      return "не удалось открыть базу данных: на её месте папка";
    default:
      break;
  }
  switch (code & 0xff) {
    case SQLITE_ERROR:
      return "ошибка запроса к базе данных";
    case SQLITE_INTERNAL:
      return "внутренняя ошибка базы данных";
    case SQLITE_PERM:
      return "нет прав на доступ к базе данных";
    case SQLITE_ABORT:
      return "операция с базой данных отменена";
    case SQLITE_BUSY:
      return "база данных занята другим соединением";
    case SQLITE_LOCKED:
      return "таблица базы данных заблокирована";
    case SQLITE_NOMEM:
      return "не хватило памяти для работы с базой данных";
    case SQLITE_READONLY:
      return "базу данных нельзя изменить: она доступна только для чтения";
    case SQLITE_INTERRUPT:
      return "операция с базой данных прервана";
    case SQLITE_IOERR:
      return "ошибка ввода-вывода при работе с файлом базы данных";
    case SQLITE_CORRUPT:
      return "файл базы данных повреждён";
    case SQLITE_FULL:
      return "база данных не записана: диск заполнен";
    case SQLITE_CANTOPEN:
      return "не удалось открыть файл базы данных";
    case SQLITE_PROTOCOL:
      return "ошибка блокировки файла базы данных";
    case SQLITE_SCHEMA:
      return "схема базы данных изменилась во время запроса";
    case SQLITE_TOOBIG:
      return "значение слишком велико для базы данных";
    case SQLITE_CONSTRAINT:
      return "нарушено ограничение базы данных";
    case SQLITE_MISMATCH:
      return "значение не того типа для базы данных";
    case SQLITE_MISUSE:
      return "база данных использована неверно";
    case SQLITE_NOLFS:
      return "система не поддерживает файлы базы данных такого размера";
    case SQLITE_AUTH:
      return "доступ к базе данных не разрешён";
    case SQLITE_RANGE:
      return "номер параметра запроса вне диапазона";
    case SQLITE_NOTADB:
      return "файл не является базой данных";
    default:
      return fmt::format("ошибка базы данных (код {})", code);
  }
}

int CodeOf(const base::Error& err) {
  const SqliteCode* c = base::As<SqliteCode>(err);
  return c ? c->code : 0;
}

bool IsBusy(const base::Error& err) {
  int c = CodeOf(err) & 0xff;
  return c == SQLITE_BUSY || c == SQLITE_LOCKED;
}

Options DefaultOptions(std::string path) {
  Options o;
  o.path = std::move(path);
  return o;
}

// ---------------------------------------------------------------- Stmt

Stmt::~Stmt() {
  if (stmt_ != nullptr) conn_->Release(stmt_, cached_);
}

Stmt& Stmt::Bind(int i, int64_t v) {
  sqlite3_bind_int64(stmt_, i, v);
  return *this;
}
Stmt& Stmt::Bind(int i, double v) {
  sqlite3_bind_double(stmt_, i, v);
  return *this;
}
Stmt& Stmt::Bind(int i, std::string_view text) {
  // A null pointer would bind NULL: an empty text is still a text.
  const char* data = text.data() != nullptr ? text.data() : "";
  sqlite3_bind_text64(stmt_, i, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}
Stmt& Stmt::Bind(int i, const std::optional<std::string>& text) {
  if (!text) return BindNull(i);
  return Bind(i, std::string_view(*text));
}
Stmt& Stmt::BindBlob(int i, std::string_view bytes) {
  if (bytes.empty()) {
    sqlite3_bind_zeroblob(stmt_, i, 0);
  } else {
    sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  }
  return *this;
}
Stmt& Stmt::BindNull(int i) {
  sqlite3_bind_null(stmt_, i);
  return *this;
}

base::Result<bool> Stmt::Step() {
  if (!sqlite3_stmt_busy(stmt_) && conn_->ctx_ != nullptr && !conn_->ignore_ctx_) {
    if (auto st = conn_->ctx_->Err(); !st) return base::Fail(st.error());
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  base::Error err = conn_->ErrorFor(rc);
  sqlite3_reset(stmt_);
  return base::Fail(std::move(err));
}

base::Status Stmt::Exec() {
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, Step());
    if (!row) return base::Ok();
  }
}

void Stmt::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string_view Stmt::View(int col) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
  if (p == nullptr) return {};
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

bool Stmt::IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int64_t Stmt::Int(int col) const { return sqlite3_column_int64(stmt_, col); }
double Stmt::Real(int col) const { return sqlite3_column_double(stmt_, col); }
std::string Stmt::Text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (p == nullptr) return {};
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}
std::string Stmt::Blob(int col) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
  if (p == nullptr) return {};
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

// ---------------------------------------------------------------- Conn

Conn::~Conn() {
  interrupt_.Reset();
  for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
  cache_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

base::Error Conn::ErrorFor(int rc) const {
  int primary = rc & 0xff;
  if (ctx_ != nullptr && !ignore_ctx_ && ctx_->Done() &&
      (primary == SQLITE_INTERRUPT || primary == SQLITE_BUSY || primary == SQLITE_LOCKED)) {
    return ctx_->Err().error();
  }
  const char* msg = sqlite3_extended_errcode(db_) == rc ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  // A connection that found its file read-only (opened while it was, or the file moved) stays
  // so, and one whose writes the disk refused may hold a stale view of its log: it is closed
  // when returned, and the next one opens the file as it is now.
  if (primary == SQLITE_READONLY || primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) {
    spent_ = true;
  }
  return SqlError(rc, msg);
}

void Conn::Bind(const base::Context* ctx) {
  ctx_ = ctx;
  ignore_ctx_ = false;
  if (ctx != nullptr) {
    sqlite3* db = db_;
    interrupt_ = ctx->OnDone([db] { sqlite3_interrupt(db); });
  }
}

void Conn::Unbind() {
  interrupt_.Reset();
  ctx_ = nullptr;
}

base::Result<Stmt> Conn::Prepare(std::string_view sql) {
  if (auto it = cache_.find(sql); it != cache_.end() && !it->second.borrowed) {
    it->second.borrowed = true;
    return Stmt(this, it->second.stmt, true);
  }
  bool cache = cache_.find(sql) == cache_.end();
  if (cache && cache_.size() >= kStatementCacheSize) {
    for (auto it = cache_.begin(); it != cache_.end();) {
      if (it->second.borrowed) {
        ++it;
        continue;
      }
      sqlite3_finalize(it->second.stmt);
      it = cache_.erase(it);
    }
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              cache ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return base::Fail(ErrorFor(rc));
  }
  if (stmt == nullptr) return base::Fail(SqlError(SQLITE_MISUSE, "пустой запрос"));
  if (cache) cache_.emplace(std::string(sql), Cached{stmt, true});
  return Stmt(this, stmt, cache);
}

void Conn::Release(sqlite3_stmt* stmt, bool cached) {
  if (!cached) {
    sqlite3_finalize(stmt);
    return;
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  for (auto& [sql, c] : cache_) {
    if (c.stmt == stmt) {
      c.borrowed = false;
      return;
    }
  }
}

base::Status Conn::Exec(std::string_view sql) {
  if (ctx_ != nullptr && !ignore_ctx_) {
    if (auto st = ctx_->Err(); !st) return st;
  }
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return base::Ok();
  std::string message = msg != nullptr ? msg : sqlite3_errstr(rc);
  sqlite3_free(msg);
  int ext = sqlite3_extended_errcode(db_);
  if ((ext & 0xff) == (rc & 0xff)) rc = ext;
  base::Error err = ErrorFor(rc);
  if (CodeOf(err) != 0) err = SqlError(rc, message.c_str());
  return base::Fail(std::move(err));
}

int64_t Conn::Changes() const { return sqlite3_changes64(db_); }
int64_t Conn::TotalChanges() const { return sqlite3_total_changes64(db_); }

bool Conn::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Conn::ResetAll() {
  for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s != nullptr;
       s = sqlite3_next_stmt(db_, s)) {
    if (sqlite3_stmt_busy(s)) sqlite3_reset(s);
  }
}

base::Status Conn::ExecUninterrupted(std::string_view sql) {
  bool saved = ignore_ctx_;
  ignore_ctx_ = true;
  ResetAll();
  auto st = Exec(sql);
  ignore_ctx_ = saved;
  return st;
}

base::Status Conn::Rollback() {
  if (!InTransaction()) return base::Ok();  // SQLite already rolled it back
  return ExecUninterrupted("ROLLBACK");
}

int Conn::OnBusy(void* self, int count) {
  auto* c = static_cast<Conn*>(self);
  static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  const auto now = Clock::now();
  if (count == 0) c->busy_since_ = now;
  const auto waited = now - c->busy_since_;
  if (waited >= c->busy_timeout_) return 0;
  const base::Context* ctx = c->ignore_ctx_ ? nullptr : c->ctx_;
  if (ctx != nullptr && ctx->Done()) return 0;
  auto delay = std::chrono::milliseconds(
      kDelaysMs[std::min<size_t>(static_cast<size_t>(count), std::size(kDelaysMs) - 1)]);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c->busy_timeout_ - waited);
  delay = std::max(std::chrono::milliseconds(1), std::min(delay, left));
  if (ctx != nullptr) {
    if (ctx->WaitFor(delay)) return 0;
  } else {
    std::this_thread::sleep_for(delay);
  }
  return 1;
}

int Conn::OnProgress(void* self) {
  auto* c = static_cast<Conn*>(self);
  if (c->ignore_ctx_ || c->ctx_ == nullptr) return 0;
  return c->ctx_->Done() ? 1 : 0;
}

// ---------------------------------------------------------------- Database

Lease::Lease(Database* db, std::unique_ptr<Conn> conn, const base::Context& ctx)
    : db_(db), conn_(std::move(conn)) {
  conn_->Bind(&ctx);
}

// Out of line: the connection's type is complete only here.
Lease::Lease(Lease&& o) noexcept : db_(std::exchange(o.db_, nullptr)), conn_(std::move(o.conn_)) {}

Lease::~Lease() {
  if (db_ == nullptr) return;
  conn_->Unbind();
  db_->Return(std::move(conn_));
}

// ---------------------------------------------------------------- Transaction

Transaction::~Transaction() {
  if (open_) (void)Rollback();
}

base::Status Transaction::Rollback() {
  open_ = false;
  return conn().Rollback();
}

base::Status Transaction::Commit() {
  if (!open_) return base::Fail("транзакция уже завершена");
  if (auto st = ctx_->Err(); !st) {
    (void)Rollback();
    return st;
  }
  auto commit = conn().ExecUninterrupted("COMMIT");
  if (!commit) {
    (void)Rollback();
    return commit;
  }
  open_ = false;
  return base::Ok();
}

// ---------------------------------------------------------------- Database

Database::Database(Options options)
    : options_(std::move(options)),
      checkpointer_(std::make_unique<Checkpointer>(options_.path, writer_)),
      unindexed_(std::make_unique<UnindexedDocuments>()) {}

Database::~Database() { (void)Close(); }

int Database::OnWal(void* self, sqlite3*, const char*, int frames) {
  // Replaces SQLite's own automatic checkpoint, which would run inside this commit.
  Checkpointer& checkpointer = *static_cast<Database*>(self)->checkpointer_;
  if (frames >= kCheckpointFrames) {
    checkpointer.Nudge(frames);
  } else {
    checkpointer.Touch(frames);
  }
  return SQLITE_OK;
}

base::Result<std::unique_ptr<Conn>> Database::Connect(const base::Context& ctx) {
  std::unique_ptr<Conn> conn(new Conn());
  {
    std::lock_guard<std::mutex> lock(mu_);
    conn->generation_ = generation_;
  }
  conn->busy_timeout_ = options_.busy_timeout;
  conn->created_ = Clock::now();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW |
              SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  int rc = sqlite3_open_v2(options_.path.c_str(), &conn->db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    base::Error err =
        SqlError(rc, conn->db_ != nullptr ? sqlite3_errmsg(conn->db_) : sqlite3_errstr(rc));
    return base::Fail(std::move(err));
  }
  sqlite3* db = conn->db_;
  sqlite3_extended_result_codes(db, 1);
  // The file comes from a workspace folder that may have been made elsewhere: its schema
  // is not trusted to run functions with side effects, and defensive mode keeps SQL from
  // corrupting the file on purpose.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_busy_handler(db, &Conn::OnBusy, conn.get());
  sqlite3_progress_handler(db, kProgressOps, &Conn::OnProgress, conn.get());
  sqlite3_wal_hook(db, &Database::OnWal, this);
  rc = AddTimeFunction(db);
  if (rc != SQLITE_OK) return base::Fail(SqlError(rc, sqlite3_errmsg(db)));

  conn->Bind(&ctx);
  // A new file gives the pages that deleted traffic frees back to the system (see Compact).
  // The setting takes only before the file's first page is written, and asked of a file that
  // exists it would wait for another writer's lock: it is given to new files alone.
  struct stat file {};
  const bool fresh = ::stat(options_.path.c_str(), &file) != 0 || file.st_size == 0;
  std::string pragmas = fresh ? "PRAGMA auto_vacuum = INCREMENTAL; " : "";
  pragmas += "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ";
  pragmas += options_.foreign_keys ? "ON" : "OFF";
  // A log that was long once is cut back to this size whenever it starts over.
  pragmas += "; PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = " +
             std::to_string(kJournalSizeLimit) + ";";
  auto st = conn->Exec(pragmas);
  conn->Unbind();
  if (!st) return base::Fail(st.error());
  return conn;
}

base::Result<std::unique_ptr<Conn>> Database::Acquire(const base::Context& ctx) {
  auto wake = ctx.OnDone([this] {
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    if (closed_) return base::Fail("база данных закрыта");
    if (auto st = ctx.Err(); !st) return base::Fail(st.error());
    while (!idle_.empty()) {
      std::unique_ptr<Conn> conn = std::move(idle_.back());
      idle_.pop_back();
      if (Clock::now() - conn->created_ >= options_.max_lifetime) {
        --open_;
        lock.unlock();
        conn.reset();
        lock.lock();
        continue;
      }
      return conn;
    }
    if (open_ < std::max(1, options_.max_open)) {
      ++open_;
      lock.unlock();
      auto conn = Connect(ctx);
      lock.lock();
      if (!conn) {
        --open_;
        cv_.notify_one();
        return base::Fail(conn.error());
      }
      return std::move(*conn);
    }
    cv_.wait(lock);
  }
}

void Database::Return(std::unique_ptr<Conn> conn) {
  conn->ResetAll();
  (void)conn->Rollback();
  std::unique_lock<std::mutex> lock(mu_);
  bool keep = !closed_ && !conn->spent_ && conn->generation_ == generation_ &&
              static_cast<int>(idle_.size()) < options_.max_idle &&
              Clock::now() - conn->created_ < options_.max_lifetime;
  if (keep) {
    idle_.push_back(std::move(conn));
  } else {
    --open_;
  }
  cv_.notify_one();
  lock.unlock();
  conn.reset();
}

base::Status Database::WithConn(const base::Context& ctx,
                                const std::function<base::Status(Conn&)>& work) {
  VT_ASSIGN_OR_RETURN(auto conn, Acquire(ctx));
  Lease lease(this, std::move(conn), ctx);
  return work(*lease);
}

base::Result<Transaction> Database::Begin(const base::Context& ctx) {
  VT_ASSIGN_OR_RETURN(WriterLock::Guard turn, writer_.Acquire(ctx));
  VT_ASSIGN_OR_RETURN(auto conn, Acquire(ctx));
  Lease lease(this, std::move(conn), ctx);
  // IMMEDIATE takes the write lock at once: a deferred transaction that reads first would
  // fail without waiting when another connection commits before its first write.
  VT_RETURN_IF_ERROR((*lease).Exec("BEGIN IMMEDIATE"));
  return Transaction(std::move(turn), std::move(lease), ctx);
}

base::Status Database::WithTransaction(const base::Context& ctx,
                                       const std::function<base::Status(Conn&)>& work) {
  auto tx = Begin(ctx);
  if (!tx) return base::Fail(base::Wrap("начать транзакцию", tx.error()));
  base::Status result = work(tx->conn());
  if (!result) {
    if (auto rb = tx->Rollback(); !rb) {
      return base::Fail(
          base::Error::Joined({result.error(), base::Wrap("откатить транзакцию", rb.error())}));
    }
    return result;
  }
  if (auto st = tx->Commit(); !st) {
    return base::Fail(base::Wrap("зафиксировать транзакцию", st.error()));
  }
  return base::Ok();
}

base::Status Database::Close() {
  // Stopped first: they hold a connection while they work.
  indexer_.reset();
  backfill_.reset();
  std::vector<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return base::Ok();
    closed_ = true;
    idle.swap(idle_);
    open_ -= static_cast<int>(idle.size());
    cv_.notify_all();
  }
  checkpointer_->Stop();
  idle.clear();
  return base::Ok();
}

void Database::IndexSoon(int64_t n) {
  if (indexer_) indexer_->Nudge(n);
}

base::Status Database::IndexPending(const base::Context& ctx) {
  while (true) {
    VT_ASSIGN_OR_RETURN(bool more, IndexChunk(ctx, *this, IndexBudget{}));
    if (!more) return base::Ok();
  }
}

bool Database::WaitIndexed(std::chrono::milliseconds limit) {
  return indexer_ && indexer_->WaitIdle(limit);
}

bool Database::WaitForCheckpoint(std::chrono::milliseconds limit) {
  return checkpointer_->WaitForRuns(checkpointer_->Runs() + 1, limit);
}

namespace {

// Copies the whole log into the database and empties its file. Another checkpoint under way
// (the checkpointer's own) or a reader still on the log makes it give up at once: it is
// tried again for a while.
base::Status TruncateLog(Conn& c) {
  const auto until = Clock::now() + std::chrono::seconds(2);
  while (true) {
    VT_ASSIGN_OR_RETURN(Stmt q, c.Prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
    VT_ASSIGN_OR_RETURN(bool row, q.Step());
    if (!row || q.Int(0) == 0 || Clock::now() >= until) return base::Ok();
    q.Reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

base::Status Database::Compact(const base::Context& ctx, std::chrono::milliseconds merging) {
  const auto until = Clock::now() + merging;
  while (Clock::now() < until) {
    VT_ASSIGN_OR_RETURN(bool merged, MergeStep(ctx, *this, 256));
    if (!merged) break;
  }
  // A file without auto-vacuum keeps its free pages for later rows; a small one is given it
  // now, a large one when it is next opened.
  VT_ASSIGN_OR_RETURN(Space space, FileSpace(ctx));
  if (!space.incremental && space.free_pages > 0 &&
      (space.pages - space.free_pages) * space.page_size <= kRewriteAtOnceBytes) {
    VT_RETURN_IF_ERROR(RewriteForVacuum(ctx));
  }
  // A step at a time, each its own transaction: the pages it moves go through the log, and
  // the writers waiting meanwhile get their turn between the steps.
  for (bool more = space.incremental || space.free_pages > 0; more;) {
    VT_RETURN_IF_ERROR(WithTransaction(ctx, [&](Conn& c) -> base::Status {
      auto free_count = [&]() -> base::Result<int64_t> {
        VT_ASSIGN_OR_RETURN(Stmt q, c.Prepare("PRAGMA freelist_count"));
        VT_ASSIGN_OR_RETURN(bool r, q.Step());
        return r ? q.Int(0) : int64_t{0};
      };
      VT_ASSIGN_OR_RETURN(Stmt mode, c.Prepare("PRAGMA auto_vacuum"));
      VT_ASSIGN_OR_RETURN(bool row, mode.Step());
      VT_ASSIGN_OR_RETURN(int64_t before, free_count());
      more = false;
      if (!row || mode.Int(0) != 2 || before == 0) return base::Ok();
      VT_RETURN_IF_ERROR(c.Exec("PRAGMA incremental_vacuum(" + std::to_string(kVacuumStep) + ")"));
      VT_ASSIGN_OR_RETURN(int64_t after, free_count());
      more = after > 0 && after < before;
      return base::Ok();
    }));
  }
  // On the writers' turn nothing of this program appends to the log while it is copied.
  VT_ASSIGN_OR_RETURN(WriterLock::Guard turn, writer_.Acquire(ctx));
  return WithConn(ctx, [](Conn& c) { return TruncateLog(c); });
}

base::Result<Database::Space> Database::FileSpace(const base::Context& ctx) {
  Space space;
  VT_RETURN_IF_ERROR(WithConn(ctx, [&](Conn& c) -> base::Status {
    int64_t* into[] = {&space.page_size, &space.pages, &space.free_pages, nullptr};
    int64_t mode = 0;
    into[3] = &mode;
    const char* pragmas[] = {"PRAGMA page_size", "PRAGMA page_count", "PRAGMA freelist_count",
                             "PRAGMA auto_vacuum"};
    for (size_t i = 0; i < std::size(pragmas); ++i) {
      VT_ASSIGN_OR_RETURN(Stmt q, c.Prepare(pragmas[i]));
      VT_ASSIGN_OR_RETURN(bool row, q.Step());
      if (row) *into[i] = q.Int(0);
    }
    space.incremental = mode == 2;
    return base::Ok();
  }));
  return space;
}

base::Status Database::RewriteForVacuum(const base::Context& ctx) {
  VT_ASSIGN_OR_RETURN(WriterLock::Guard turn, writer_.Acquire(ctx));
  return WithConn(ctx, [](Conn& c) -> base::Status {
    // The setting takes effect with the rewrite; the rewrite goes through the log, which the
    // checkpoint after it empties.
    VT_RETURN_IF_ERROR(c.Exec("PRAGMA auto_vacuum = INCREMENTAL; VACUUM"));
    return TruncateLog(c);
  });
}

void Database::NoteFile() {
  struct stat st {};
  if (::stat(options_.path.c_str(), &st) != 0) return;
  file_dev_.store(static_cast<uint64_t>(st.st_dev));
  file_ino_.store(static_cast<uint64_t>(st.st_ino));
}

namespace {
constexpr const char* kLogSuffixes[2] = {"-wal", "-shm"};
}  // namespace

bool Database::FileReplaced() const {
  const uint64_t ino = file_ino_.load();
  if (ino == 0) return false;  // a database in memory, or a file never seen
  struct stat st {};
  if (::stat(options_.path.c_str(), &st) != 0) return errno == ENOENT;
  if (static_cast<uint64_t>(st.st_ino) != ino ||
      static_cast<uint64_t>(st.st_dev) != file_dev_.load()) {
    return true;
  }
  for (int i = 0; i < 2; ++i) {
    struct stat log {};
    const std::string name = options_.path + kLogSuffixes[i];
    log_ino_[i].store(::stat(name.c_str(), &log) == 0 ? static_cast<uint64_t>(log.st_ino) : 0);
  }
  return false;
}

base::Status Database::Reopen(const base::Context& ctx) {
  std::vector<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return base::Fail("база данных закрыта");
    ++generation_;
    idle.swap(idle_);
    open_ -= static_cast<int>(idle.size());
    cv_.notify_all();
  }
  idle.clear();
  checkpointer_->Reopen();
  unindexed_->Forget();
  // Log files of the old file left beside a new one (only the database file was moved in)
  // would be read as the new file's: they are kept aside under a name of their own.
  for (int i = 0; i < 2; ++i) {
    struct stat log {};
    const std::string name = options_.path + kLogSuffixes[i];
    const uint64_t seen = log_ino_[i].exchange(0);
    if (seen != 0 && ::stat(name.c_str(), &log) == 0 && static_cast<uint64_t>(log.st_ino) == seen) {
      const std::string aside =
          name + ".old-" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
      if (::rename(name.c_str(), aside.c_str()) != 0) {
        return base::Fail(base::LinkError("отложить журнал прежней базы", name, aside, errno));
      }
    }
  }
  // The first connection to the path makes the file when it is missing.
  VT_RETURN_IF_ERROR(WithConn(ctx, [](Conn& c) -> base::Status {
    VT_ASSIGN_OR_RETURN(Stmt s, c.Prepare("SELECT 1"));
    return s.Exec();
  }));
  NoteFile();
  if (options_.migrate) VT_RETURN_IF_ERROR(Migrate(ctx));
  return base::Ok();
}

int Database::OpenConnections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return open_;
}

base::Result<std::unique_ptr<Database>> Database::Open(const base::Context& ctx, Options options) {
  return OpenWith(ctx, std::move(options), EmbeddedMigrations());
}

base::Result<std::unique_ptr<Database>> Database::OpenWith(
    const base::Context& ctx, Options options, std::span<const MigrationFile> migrations) {
  std::unique_ptr<Database> db(new Database(std::move(options)));
  // Recorded traffic is its owner's alone. SQLite would make a new file 0644; made here first
  // with 0600, its write-ahead log and shared-memory files follow the database file's mode.
  if (const int fd =
          ::open(db->Path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      fd >= 0) {
    ::close(fd);
  }
  // Check the connection: this opens the first connection and creates the file.
  auto ping = db->WithConn(ctx, [](Conn& c) -> base::Status {
    VT_ASSIGN_OR_RETURN(Stmt s, c.Prepare("SELECT 1"));
    return s.Exec();
  });
  if (!ping) {
    base::Error err = base::Wrapf(ping.error(), "проверить соединение с базой {}", db->Path());
    auto closed = db->Close();
    if (!closed) return base::Fail(base::Error::Joined({err, closed.error()}));
    return base::Fail(err);
  }
  db->NoteFile();
  if (db->options_.migrate) {
    if (auto st = db->MigrateWith(ctx, migrations); !st) {
      auto closed = db->Close();
      if (!closed) return base::Fail(base::Error::Joined({st.error(), closed.error()}));
      return base::Fail(st.error());
    }
    if (db->options_.backfill) db->backfill_ = std::make_unique<LiteralBackfill>(*db);
    if (db->options_.index_behind) {
      // What an earlier run left without documents is indexed before the workspace opens, so
      // that no search reads a large backlog directly; what saves add later stays bounded.
      // A failure leaves the rows to the indexer's retries; searches read them meanwhile.
      (void)db->IndexPending(ctx);
      db->indexer_ = std::make_unique<SearchIndexer>(*db, SearchIndexer::Timing{});
    }
  }
  return db;
}

int AddTimeFunction(sqlite3* db) {
  return sqlite3_create_function_v2(db, "vt_time_ns", 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                    nullptr, &TimeNsFunction, nullptr, nullptr, nullptr);
}

}  // namespace vantrell::platform::storage::sqlite
