#include "internal/platform/storage/sqlite/checkpointer.h"

#include <sqlite3.h>

#include <utility>

namespace vantrell::platform::storage::sqlite {

void Checkpointer::Nudge() {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  wanted_ = true;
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

void Checkpointer::Loop() {
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return wanted_ || stopped_; });
    if (stopped_) break;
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

void Checkpointer::RunOnce() {
  if (db_ == nullptr) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(std::exchange(db_, nullptr));
      return;  // tried again at the next nudge; the log only grows meanwhile
    }
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // A connection learns that the file is in WAL mode only from its first read; until
    // then a checkpoint does nothing.
    sqlite3_exec(db_, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
  }
  // PASSIVE copies what no reader still needs without taking the write lock, so writers go
  // on meanwhile; a busy checkpoint (another program's) is skipped until the next nudge.
  int log = 0, copied = 0;
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
  if (log < kRestartFrames) return;
  // Writers append while it copies, and a log that is never wholly copied is never started
  // again from its beginning: under steady traffic it would grow without end. Once it is
  // this long, the pages written since are copied on the writers' turn (a short wait for
  // them, once in many checkpoints), and the next writer starts the log over.
  auto turn = writers_.Acquire(base::Context::Background());
  if (!turn) return;
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

}  // namespace vantrell::platform::storage::sqlite
