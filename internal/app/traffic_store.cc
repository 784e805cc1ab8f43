#include "internal/app/traffic_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "internal/app/closer.h"
#include "internal/base/path.h"
#include "internal/platform/capture/capture.h"
#include "internal/platform/safefs/aside.h"
#include "internal/platform/storage/sqlite/exchange_repository.h"
#include "internal/platform/storage/sqlite/message_sweep.h"
#include "internal/platform/storage/sqlite/search_indexer.h"

namespace vantrell::app {

namespace sqlite = platform::storage::sqlite;
namespace traffic = domain::traffic;

TrafficStore::TrafficStore(TrafficStoreOptions options)
    : options_(std::move(options)),
      logger_(options_.logger ? options_.logger : platform::logging::Logger::Discard()) {}

namespace {

// SQLite's answer for a file whose pages, or whose header, are not a sound database.
bool IsDamage(const base::Error& err) {
  const int code = sqlite::CodeOf(err) & 0xff;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// When the database was made: the time its first migration was recorded.
std::optional<base::Time> CreatedAt(const base::Context& ctx, sqlite::Database& db) {
  std::optional<base::Time> at;
  (void)db.WithConn(ctx, [&](sqlite::Conn& c) -> base::Status {
    VT_ASSIGN_OR_RETURN(sqlite::Stmt q, c.Prepare("SELECT applied_at FROM schema_migrations "
                                                  "ORDER BY version LIMIT 1"));
    VT_ASSIGN_OR_RETURN(bool row, q.Step());
    if (!row) return base::Ok();
    // datetime('now'): "YYYY-MM-DD HH:MM:SS" in UTC.
    std::string text = q.Text(0);
    if (text.size() == 19 && text[10] == ' ') text[10] = 'T';
    if (auto t = base::ParseRfc3339(text + "Z")) at = *t;
    return base::Ok();
  });
  return at;
}

// A file made by earlier versions keeps the pages that deleted traffic freed: they serve later
// rows, but the file never shrinks. Once they are a good part of it, it is rewritten so that
// from then on they go back to the system as traffic goes. Done at opening, before anything
// records into it, since the rewrite holds every writer until it is done.
void RewriteIfWasteful(const base::Context& ctx, sqlite::Database& db,
                       const platform::logging::Logger& logger) {
  auto space = db.FileSpace(ctx);
  if (!space || space->incremental) return;
  const int64_t free_bytes = space->free_pages * space->page_size;
  if (free_bytes < kWastefulBytes || space->free_pages * 4 < space->pages) return;
  const auto started = std::chrono::steady_clock::now();
  if (auto st = db.RewriteForVacuum(ctx); !st) {
    logger.Warn("сжать базу пространства", {{"error", st.error()}});
    return;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  logger.Info("база пространства сжата",
              {{"freed", free_bytes}, {"ms", static_cast<int64_t>(ms)}});
}

}  // namespace

base::Result<std::string> TrafficStore::SetAside(const std::string& db_path,
                                                 const base::Time& now) {
  VT_ASSIGN_OR_RETURN(std::string aside, platform::safefs::MoveAside(db_path, now.Unix()));
  // A log left beside it belongs to the old file: replayed into the new one, it would damage
  // it. Kept aside with it.
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string log = db_path + suffix;
    struct stat st;
    if (::lstat(log.c_str(), &st) != 0) continue;
    if (auto moved = platform::safefs::MoveAside(log, now.Unix()); !moved) {
      return base::Fail(moved.error());
    }
  }
  return aside;
}

base::Result<std::shared_ptr<TrafficStore>> TrafficStore::Open(const base::Context& ctx,
                                                               const std::string& db_path,
                                                               const std::string& bodies,
                                                               TrafficStoreOptions options) {
  auto logger = options.logger ? options.logger : platform::logging::Logger::Discard();
  const base::Time now = options.now ? options.now() : base::Time::Now();
  std::string notice;
  // A file that is there but empty holds no database: SQLite would take it for a new one
  // and the traffic it once held would be gone without a word.
  struct stat st;
  if (::lstat(db_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    VT_ASSIGN_OR_RETURN(std::string aside, SetAside(db_path, now));
    notice = fmt::format(
        "файл базы пространства оказался пустым и отложен как «{}»; перехваченный трафик "
        "начат заново",
        base::BaseName(aside));
    logger->Warn("база пространства пуста и отложена", {{"path", aside}});
  }
  auto db = sqlite::Database::Open(ctx, sqlite::DefaultOptions(db_path));
  if (!db && IsDamage(db.error())) {
    VT_ASSIGN_OR_RETURN(std::string aside, SetAside(db_path, now));
    notice = fmt::format(
        "база пространства повреждена и отложена как «{}»; перехваченный трафик начат заново",
        base::BaseName(aside));
    logger->Warn("база пространства повреждена и отложена",
                 {{"path", aside}, {"error", db.error()}});
    db = sqlite::Database::Open(ctx, sqlite::DefaultOptions(db_path));
  }
  if (!db) return base::Fail(db.error());
  RewriteIfWasteful(ctx, **db, *logger);
  std::shared_ptr<TrafficStore> s(new TrafficStore(std::move(options)));
  s->open_notice_ = std::move(notice);
  s->database_ = std::shared_ptr<sqlite::Database>(std::move(*db));
  s->created_at_ = CreatedAt(ctx, *s->database_);
  // The repository refers to the database; whoever holds it keeps the database alive too.
  struct Owned {
    std::shared_ptr<sqlite::Database> db;
    sqlite::ExchangeRepository repository;
  };
  auto owned =
      std::make_shared<Owned>(Owned{s->database_, sqlite::ExchangeRepository(*s->database_)});
  s->exchanges_ = std::shared_ptr<traffic::Repository>(owned, &owned->repository);
  s->checks_ = std::make_shared<sqlite::MonitoringRepository>(s->database_);
  s->bodies_ = std::make_shared<platform::storage::bodyfiles::Store>(bodies);
  TrafficMonitorOptions monitor = s->options_.monitor;
  // The monitor ends before the store: it may refer to it.
  monitor.on_save_failure = [store = s.get()](const base::Error& err) {
    (void)store->NoteDamage(err);
  };
  monitor.on_lost_bodies = [bodies = s->bodies_](const std::vector<std::string>& refs) {
    bodies->RemoveAll(refs);
  };
  monitor.before_batch = [store = s.get()](const base::Context& c) { (void)store->CheckFile(c); };
  s->monitor_ = std::make_unique<TrafficMonitor>(s->exchanges_, s->logger_, std::move(monitor));
  if (s->options_.on_batch) s->monitor_->Subscribe(s->options_.on_batch);
  return s;
}

TrafficStore::~TrafficStore() { (void)Close(); }

std::string TrafficStore::OpenNotice() const {
  std::lock_guard lock(notice_mu_);
  return open_notice_;
}

// Higher than any number a store issues, and exact in a JSON number.
constexpr int64_t kAllExchanges = (int64_t{1} << 53) - 1;

bool TrafficStore::CheckFile(const base::Context& ctx) {
  if (!database_->FileReplaced()) return false;
  logger_->Warn("файл базы пространства удалён или заменён другой программой",
                {{"path", database_->Path()}});
  if (auto st = database_->Reopen(ctx); !st) {
    // The batches fail meanwhile and say why; the next batch tries again.
    logger_->Error("открыть базу пространства заново", {{"error", st.error()}});
    return false;
  }
  {
    std::lock_guard lock(notice_mu_);
    open_notice_ = "база трафика удалена другой программой: запись продолжается в новую";
  }
  // What the page shows came from the old file and is gone with it.
  if (options_.on_pruned) {
    traffic::Pruned gone;
    gone.through = kAllExchanges;
    options_.on_pruned(options_.workspace_id, gone);
  }
  return true;
}

void TrafficStore::Start(const base::Context& ctx) {
  auto [background, cancel] = base::Context::WithCancel(base::Context::WithoutCancel(ctx));
  background_ctx_ = background;
  background_cancel_ = cancel;
  monitor_task_ = std::jthread([this] { monitor_->Run(background_ctx_); });
  background_task_ = std::jthread([this] { BackgroundTask(); });
}

base::Time TrafficStore::Now() const { return options_.now ? options_.now() : base::Time::Now(); }

bool TrafficStore::OnOwnTask() const {
  const auto self = std::this_thread::get_id();
  return monitor_task_.get_id() == self || background_task_.get_id() == self ||
         monitor_->OnListenerThread();
}

base::Status TrafficStore::Close() {
  std::unique_lock lock(close_mu_);
  if (close_state_ == CloseState::kOpen) {
    close_state_ = CloseState::kClosing;
    if (OnOwnTask()) {
      // Waiting here would wait for this very task, lower on the stack: the closing
      // thread waits instead, holding the store until the tasks have ended.
      lock.unlock();
      CloseElsewhere([self = shared_from_this()] {
        base::Status st = self->Shut();
        if (!st) self->logger_->Warn("закрыть пространство", {{"error", st.error()}});
        std::lock_guard done(self->close_mu_);
        self->close_result_ = st;
        self->close_state_ = CloseState::kClosed;
        self->close_cv_.notify_all();
      });
      return base::Ok();
    }
    lock.unlock();
    base::Status st = Shut();
    lock.lock();
    close_result_ = st;
    close_state_ = CloseState::kClosed;
    close_cv_.notify_all();
    return close_result_;
  }
  // A later close waits for the one under way, unless it comes from the store's own task.
  if (OnOwnTask()) return base::Ok();
  close_cv_.wait(lock, [&] { return close_state_ == CloseState::kClosed; });
  return close_result_;
}

base::Status TrafficStore::Shut() {
  monitor_->Stop();
  if (background_cancel_) background_cancel_();
  for (std::jthread* t : {&monitor_task_, &background_task_}) {
    if (t->joinable()) t->join();
  }
  if (auto st = database_->Close(); !st) {
    return base::Fail(base::Wrap("закрыть базу пространства", st.error()));
  }
  return base::Ok();
}

// ---------------------------------------------------------------- bodies

base::Status TrafficStore::ClearTraffic(const base::Context& ctx, const traffic::Origin& origin) {
  VT_ASSIGN_OR_RETURN(std::vector<std::string> refs, exchanges_->Clear(ctx, origin));
  for (const std::string& ref : refs) bodies_->Remove(ref);
  return base::Ok();
}

void TrafficStore::Sweep(const base::Context& ctx, bool messages) {
  auto refs = exchanges_->BodyRefs(ctx, "");
  if (!refs) {
    if (!ctx.Done()) logger_->Warn("выбрать файлы тел для уборки", {{"error", refs.error()}});
  } else {
    std::unordered_set<std::string> keep(refs->begin(), refs->end());
    // The files of exchanges still waiting in the monitor, whatever their age.
    for (const traffic::ID& id : monitor_->PendingIds()) {
      keep.insert(platform::capture::FileName(id, "request"));
      keep.insert(platform::capture::FileName(id, "response"));
    }
    // Files older than the database itself are not its orphans; when the database was made
    // anew (a damaged one set aside), they belong to the one set aside.
    std::optional<base::Time> since;
    if (created_at_) since = created_at_->Add(-std::chrono::seconds(2));
    auto removed =
        bodies_->Sweep([&](std::string_view name) { return keep.contains(std::string(name)); },
                       Now().Add(-kOrphanBodyAge), since);
    if (!removed) {
      logger_->Warn("убрать осиротевшие файлы тел", {{"error", removed.error()}});
    } else if (*removed > 0) {
      logger_->Info("убраны осиротевшие файлы тел", {{"count", *removed}});
    }
  }
  if (!messages) return;
  // Messages whose exchange is not stored, sparing the exchanges the monitor still holds.
  auto deleted =
      sqlite::DeleteOrphanMessages(ctx, *database_, [this] { return monitor_->PendingIds(); });
  if (!deleted) {
    if (!ctx.Done()) {
      logger_->Warn("убрать сообщения соединений без обменов", {{"error", deleted.error()}});
    }
  } else if (*deleted > 0) {
    logger_->Info("убраны сообщения соединений без обменов", {{"count", *deleted}});
  }
}

// ---------------------------------------------------------------- retention

bool TrafficStore::NoteDamage(const base::Error& err) {
  if (!IsDamage(err)) return false;
  if (!damaged_.exchange(true)) {
    logger_->Error("база пространства повреждена", {{"error", err}});
  }
  return true;
}

base::Result<TrafficStorage> TrafficStore::Storage(const base::Context& ctx) {
  TrafficStorage s;
  VT_ASSIGN_OR_RETURN(s.database_bytes, exchanges_->StorageBytes(ctx));
  VT_ASSIGN_OR_RETURN(s.bodies_bytes, bodies_->TotalBytes());
  VT_ASSIGN_OR_RETURN(s.exchanges, exchanges_->Count(ctx, ""));
  return s;
}

namespace {

// Pages the index writes in one merge step of retention; each step is a transaction of its own.
constexpr int kMergePages = 256;
// Up to this size the index is merged whole before retention measures the space used.
constexpr int64_t kMergeWholeBytes = int64_t{64} << 20;

// The store's repository, body files and monitoring history as retention sees them.
class StoreTarget final : public RetentionTarget {
 public:
  explicit StoreTarget(TrafficStore& store) : store_(store) {}
  traffic::PruneResult PruneBefore(const base::Context& ctx, const base::Time& cutoff) override {
    return store_.Exchanges()->PruneBefore(ctx, cutoff);
  }
  traffic::PruneResult PruneOldest(const base::Context& ctx, int64_t n) override {
    return store_.Exchanges()->PruneOldest(ctx, n);
  }
  base::Result<TrafficStorage> Storage(const base::Context& ctx) override {
    return store_.Storage(ctx);
  }
  base::Result<int64_t> FixedBytes(const base::Context& ctx) override {
    if (!store_.Checks()) return int64_t{0};
    return store_.Checks()->StorageBytes(ctx);
  }
  void RemoveBodies(const std::vector<std::string>& refs) override {
    store_.Bodies()->RemoveAll(refs);
  }
  void Compact(const base::Context& ctx) override {
    // The index's deleted documents are merged away to the end: space still held there now
    // would be freed by a later pass, which would then take it for the rows it deleted and
    // delete too many. A level gives back the space of its deleted documents only once half
    // of them are gone, all at once; in a small file that is a good part of the limit, so a
    // small index is merged whole, which gives the space back as the rows go. A large one is
    // merged level by level: merged whole, every batch saved meanwhile would rewrite it.
    // Bounded by the work the file can need, never by a time, so that a busy machine stops
    // where a quiet one does.
    int64_t steps = 64;
    int pages = kMergePages;
    if (auto space = store_.Database().FileSpace(ctx); space) {
      steps += 16 * space->pages / kMergePages;
      if ((space->pages - space->free_pages) * space->page_size <= kMergeWholeBytes) {
        pages = -kMergePages;
      }
    }
    // The trigram index of addresses too: it forgets deleted rows by writing beside them,
    // so until merged a prune makes it larger; at small limits, and with addresses that share
    // most of their text, that is a good part of the space.
    for (auto* merge : {&sqlite::MergeStep, &sqlite::MergeLiteralStep}) {
      for (int64_t left = steps; left-- > 0;) {
        auto merged = (*merge)(ctx, store_.Database(), pages);
        if (!merged || !*merged) break;
      }
    }
    (void)store_.Database().Compact(ctx, std::chrono::milliseconds(0));
  }

 private:
  TrafficStore& store_;
};

}  // namespace

traffic::PruneResult TrafficStore::EnforceRetention(const base::Context& ctx,
                                                    const RetentionPolicy& policy) {
  std::lock_guard lock(retention_mu_);
  StoreTarget target(*this);
  return EnforcePolicy(ctx, target, policy, Now(), *logger_);
}

void TrafficStore::RetainOnce(const base::Context& ctx) {
  const base::Time now = Now();
  if (checks_) {
    if (auto st = checks_->Prune(ctx, now.Add(-std::chrono::hours(24 * 30)),
                                 now.Add(-std::chrono::hours(24 * 365)));
        !st && !ctx.Done()) {
      logger_->Warn("удалить старую историю мониторинга", {{"error", st.error()}});
    }
  }
  const RetentionPolicy policy =
      options_.retention_policy ? options_.retention_policy() : RetentionPolicy{};
  traffic::PruneResult r = EnforceRetention(ctx, policy);
  if (!r.status) {
    if (ctx.Done()) return;
    logger_->Warn("удалить устаревший трафик", {{"error", r.status.error()}});
    return;
  }
  if (r.pruned.count == 0) return;
  logger_->Info("удалён устаревший трафик",
                {{"count", r.pruned.count}, {"through", r.pruned.through}});
  if (options_.on_pruned) options_.on_pruned(options_.workspace_id, r.pruned);
}

void TrafficStore::BackgroundTask() {
  const base::Context& ctx = background_ctx_;
  auto on_done = ctx.OnDone([this] {
    {
      std::lock_guard lock(nudge_mu_);
      background_done_ = true;
    }
    nudge_cv_.notify_all();
  });
  Sweep(ctx, true);
  const auto interval =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.retention_interval);
  auto next_tick = std::chrono::steady_clock::now() + interval;
  for (bool first = true;; first = false) {
    // Files the sweep at opening spared for their age (a restart right after a crash)
    // go at the next run.
    if (!first) Sweep(ctx, false);
    RetainOnce(ctx);
    std::unique_lock lock(nudge_mu_);
    nudge_cv_.wait_until(lock, next_tick, [&] { return nudged_ || background_done_; });
    if (background_done_) break;
    nudged_ = false;
    const auto now = std::chrono::steady_clock::now();
    while (next_tick <= now) next_tick += interval;
  }
}

void TrafficStore::NudgeRetention() {
  {
    std::lock_guard lock(nudge_mu_);
    nudged_ = true;
  }
  nudge_cv_.notify_all();
}

}  // namespace vantrell::app
