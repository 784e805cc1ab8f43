#include "internal/platform/storage/sqlite/checkpointer.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <utility>

#include "internal/platform/storage/sqlite/sqlite.h"

namespace vantrell::platform::storage::sqlite {

void Checkpointer::Nudge(int frames) {
  if (frames >= 0) frames_.store(frames, std::memory_order_relaxed);
  std::lock_guard lock(mu_);
  if (stopped_) return;
  wanted_ = true;
  dirty_ = true;
  last_commit_ = std::chrono::steady_clock::now();
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { Loop(); });
    return;
  }
  cv_.notify_one();
}

void Checkpointer::Stop() {
  std::thread thread;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    thread.swap(thread_);
  }
  cv_.notify_one();
  if (thread.joinable()) thread.join();
}

int Checkpointer::Runs() const {
  std::lock_guard lock(mu_);
  return runs_;
}

bool Checkpointer::WaitForRuns(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return ran_.wait_for(lock, limit, [&] { return runs_ >= n; });
}

void Checkpointer::Touch(int frames) {
  if (frames >= 0) frames_.store(frames, std::memory_order_relaxed);
  std::lock_guard lock(mu_);
  if (stopped_) return;
  last_commit_ = std::chrono::steady_clock::now();
  if (dirty_ && thread_.joinable()) return;  // the thread already waits for the quiet
  dirty_ = true;
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { Loop(); });
    return;
  }
  cv_.notify_one();
}

void Checkpointer::Loop() {
  std::unique_lock lock(mu_);
  while (true) {
    if (!wanted_ && !stopped_ && dirty_) {
      const auto quiet_at = last_commit_ + kIdleTruncate;
      if (std::chrono::steady_clock::now() < quiet_at) {
        cv_.wait_until(lock, quiet_at);
        continue;
      }
      dirty_ = false;
      lock.unlock();
      TruncateIdle();
      lock.lock();
      ++runs_;
      ran_.notify_all();
      continue;
    }
    cv_.wait(lock, [&] { return wanted_ || stopped_ || dirty_; });
    if (stopped_) break;
    if (!wanted_) continue;
    wanted_ = false;
    lock.unlock();
    RunOnce();
    lock.lock();
    ++runs_;
    ran_.notify_all();
  }
  lock.unlock();
  if (db_ != nullptr) sqlite3_close_v2(std::exchange(db_, nullptr));
}

void Checkpointer::Reopen() {
  frames_.store(std::numeric_limits<int>::max(), std::memory_order_relaxed);
  std::lock_guard lock(mu_);
  reopen_ = true;
}

bool Checkpointer::OpenOwn() {
  {
    std::lock_guard lock(mu_);
    if (std::exchange(reopen_, false) && db_ != nullptr) sqlite3_close_v2(std::exchange(db_, nullptr));
  }
  if (db_ != nullptr) return true;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(std::exchange(db_, nullptr));
    return false;  // tried again at the next nudge; the log only grows meanwhile
  }
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // Readers that are still on the log when it is emptied are waited for, briefly.
  sqlite3_busy_timeout(db_, static_cast<int>(kTruncateWait.count()));
  // A connection learns that the file is in WAL mode only from its first read; until
  // then a checkpoint does nothing.
  sqlite3_exec(db_, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
  return true;
}

bool Checkpointer::Truncate() {
  // On the writers' turn nothing of this process appends meanwhile; TRUNCATE then waits for
  // the readers that still read from the log, copies all of it and cuts the file to zero.
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), kTruncateWait);
  auto turn = writers_.Acquire(ctx);
  cancel();
  if (!turn) return false;
  return sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) ==
         SQLITE_OK;
}

void Checkpointer::TruncateIdle() {
  if (!OpenOwn()) return;
  if (!Truncate()) {
    // Readers or another program held it: try again after the next quiet spell.
    std::lock_guard lock(mu_);
    if (!dirty_) {
      dirty_ = true;
      last_commit_ = std::chrono::steady_clock::now();
    }
  }
}

void Checkpointer::RunOnce() {
  if (!OpenOwn()) return;
  // PASSIVE copies what no reader still needs without taking the write lock, so writers go
  // on meanwhile; a busy checkpoint (another program's) is skipped until the next nudge.
  int log = 0, copied = 0;
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
  if (log < kRestartFrames) return;
  // Writers append while it copies, and a log that is never wholly copied is never started
  // again from its beginning: under steady traffic it would grow without end. Once it is
  // this long, the pages written since are copied on the writers' turn, and the next writer
  // starts the log over from its beginning (cutting its file back to kJournalSizeLimit).
  // The writers wait for that copy, so it is made short first: each further pass copies
  // what came while the last one ran, until a pass finds little new (a full-speed recording
  // into a large store writes thousands of pages while one pass runs).
  for (int pass = 0; pass < kCatchUpPasses; ++pass) {
    const int before = log;
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    // A pass that copied the whole log lets the next writer start it over by itself.
    if (log < before) return;
    if (log - before < kCheckpointFrames || copied < log) break;
  }
  // The file is kept for the next start: cut to nothing under traffic, every later commit
  // would grow it again, which costs the writers a good part of their speed. Only a file
  // far past the bound (a disk too slow for the copies to keep up) is emptied; it is emptied
  // anyway once writers are quiet.
  struct stat wal {};
  const bool long_file = ::stat((path_ + "-wal").c_str(), &wal) == 0 &&
                         wal.st_size > int64_t{3} * kJournalSizeLimit;
  if (long_file) {
    (void)Truncate();
    return;
  }
  // A writer starts the log over by itself once a pass has copied all of it; the commits
  // then report a short log, and nothing is left to do on the writers' turn.
  if (frames_.load(std::memory_order_relaxed) < kRestartFrames) return;
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), kTruncateWait);
  auto turn = writers_.Acquire(ctx);
  cancel();
  if (!turn) return;
  // Nothing commits on the writers' turn: the last commit's length is the log's.
  if (frames_.load(std::memory_order_relaxed) < kRestartFrames) return;
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
}

}  // namespace vantrell::platform::storage::sqlite
