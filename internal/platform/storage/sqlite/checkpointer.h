// WAL checkpoints on a thread of their own. SQLite's automatic checkpoint runs inside the
// commit that crosses its threshold, so one writer in a thousand pages pays for copying the
// log into the database and syncing it; here commits only nudge this thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "internal/platform/storage/sqlite/writer_lock.h"

struct sqlite3;

namespace vantrell::platform::storage::sqlite {

// Log pages after which a commit asks for a checkpoint (SQLite's own default threshold).
inline constexpr int kCheckpointFrames = 1000;
// Log pages after which a checkpoint finishes on the writers' turn so that the log starts
// over (about 64 MB with 4 KiB pages): under steady traffic the log stays about this short.
// Each such finish stops the writers for a while (copying the last pages of a large store
// and syncing them took 100-150 ms): fewer of them keep a full-speed recording fast.
inline constexpr int kRestartFrames = 16000;
// At most this many more PASSIVE passes bring the copy up to the writers before the last
// pages are copied on their turn.
inline constexpr int kCatchUpPasses = 3;
// The log file is emptied once the writers have been quiet this long.
inline constexpr std::chrono::milliseconds kIdleTruncate{1000};
// How long emptying the log waits for readers still on it before giving up until next time.
inline constexpr std::chrono::milliseconds kTruncateWait{500};

class Checkpointer {
 public:
  // `writers` is the turn of the database's writers: the checkpoint takes it for its last
  // few pages (see RunOnce).
  Checkpointer(std::string path, WriterLock& writers) : path_(std::move(path)), writers_(writers) {}
  ~Checkpointer() { Stop(); }
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Asks for a checkpoint soon (the thread starts on the first call). Cheap; safe from any
  // thread, also from inside SQLite's commit hook. `frames` is the length of the log after
  // the commit that asks, when known.
  void Nudge(int frames = -1);
  // A commit wrote to the log (now `frames` long, when known): once the writers are quiet
  // for kIdleTruncate, the log is copied and its file emptied. Cheap; safe from SQLite's
  // commit hook.
  void Touch(int frames = -1);
  // The file at the path was replaced: the next run opens it anew.
  void Reopen();
  // Ends the thread and closes its connection; later nudges are ignored.
  void Stop();
  // Checkpoints run so far (for tests).
  int Runs() const;
  // Waits until `n` checkpoints have run or `limit` passed; true in the first case.
  bool WaitForRuns(int n, std::chrono::milliseconds limit) const;

 private:
  void Loop();
  void RunOnce();
  void TruncateIdle();
  bool OpenOwn();
  // Copies the whole log and empties its file on the writers' turn; false when readers kept
  // it busy.
  bool Truncate();

  const std::string path_;
  WriterLock& writers_;
  sqlite3* db_ = nullptr;  // the thread's own connection, opened on first use
  mutable std::mutex mu_;
  std::condition_variable cv_;
  mutable std::condition_variable ran_;
  std::thread thread_;
  bool wanted_ = false;
  bool stopped_ = false;
  bool reopen_ = false;
  bool dirty_ = false;  // commits since the log was last emptied
  // The log's length after the latest commit of this process (unknown: as long as can be).
  std::atomic<int> frames_{std::numeric_limits<int>::max()};
  std::chrono::steady_clock::time_point last_commit_{};
  int runs_ = 0;
};

}  // namespace vantrell::platform::storage::sqlite
