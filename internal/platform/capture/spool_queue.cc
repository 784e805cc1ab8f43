#include "internal/platform/capture/spool_queue.h"

#include <mutex>
#include <utility>
#include <vector>

namespace vantrell::platform::capture {

struct QueuedSpool::Core {
  std::shared_ptr<Spool> target;
  std::weak_ptr<base::WorkerPool> pool;

  mutable std::mutex mu;
  std::deque<std::function<void(Core&)>> ops;
  bool running = false;   // a drain of `ops` is queued or under way
  bool used = false;      // Create was called
  bool finished = false;  // the close queued by Finish has run
  size_t pending = 0;
  std::unique_ptr<SpoolFile> file;   // written by the writer threads only
  base::Status status = base::Ok();  // the first failure of the file work
  struct Waiter {
    size_t level;
    std::function<void()> fn;
  };
  std::vector<Waiter> waiters;

  static void Drain(const std::shared_ptr<Core>& self);
  // False when the writers have stopped: the operation is dropped unrun.
  bool Queue(const std::shared_ptr<Core>& self, std::function<void(Core&)> op);
  // On a writer thread: closes the file when one is open.
  void CloseFile();
  // Runs the waiters whose level the backlog has reached; called without the lock.
  void Wake();
  void Fail(const base::Error& e) {
    std::lock_guard lock(mu);
    if (status) status = base::Fail(e);
  }
};

namespace {

class QueuedFile final : public SpoolFile {
 public:
  explicit QueuedFile(std::shared_ptr<QueuedSpool::Core> core) : core_(std::move(core)) {}

  base::Status Write(std::string_view data) override {
    {
      std::lock_guard lock(core_->mu);
      if (!core_->status) return core_->status;
      core_->pending += data.size();
    }
    core_->Queue(core_, [bytes = std::string(data)](QueuedSpool::Core& c) {
      if (c.file) {
        bool ok = true;
        {
          std::lock_guard lock(c.mu);
          ok = c.status.has_value();
        }
        if (ok) {
          if (auto st = c.file->Write(bytes); !st) c.Fail(st.error());
        }
      }
      {
        std::lock_guard lock(c.mu);
        c.pending -= bytes.size();
      }
      c.Wake();
    });
    return base::Ok();
  }

  // Reports what is known now: after Finish, whether every step succeeded. Without Finish
  // (an abandoned capture) the close is queued and runs in turn.
  base::Status Close() override {
    base::Status st = base::Ok();
    bool finished = false;
    {
      std::lock_guard lock(core_->mu);
      st = core_->status;
      finished = core_->finished;
    }
    if (!finished) core_->Queue(core_, CloseFile);
    return st;
  }

 private:
  static void CloseFile(QueuedSpool::Core& c) { c.CloseFile(); }

  std::shared_ptr<QueuedSpool::Core> core_;
};

}  // namespace

void QueuedSpool::Core::CloseFile() {
  if (!file) return;
  auto st = file->Close();
  file.reset();
  if (!st) Fail(st.error());
}

bool QueuedSpool::Core::Queue(const std::shared_ptr<Core>& self, std::function<void(Core&)> op) {
  bool start = false;
  {
    std::lock_guard lock(mu);
    ops.push_back(std::move(op));
    if (!running) running = start = true;
  }
  if (!start) return true;
  auto p = pool.lock();
  if (p && p->Submit([self] { Drain(self); })) return true;
  {
    // Nothing was running, so the queue held only this operation.
    std::lock_guard lock(mu);
    running = false;
    ops.clear();
    pending = 0;
    if (status) status = base::Fail("запись файлов тел остановлена");
  }
  Wake();
  return false;
}

void QueuedSpool::Core::Drain(const std::shared_ptr<Core>& self) {
  for (;;) {
    std::function<void(Core&)> op;
    {
      std::lock_guard lock(self->mu);
      if (self->ops.empty()) {
        self->running = false;
        return;
      }
      op = std::move(self->ops.front());
      self->ops.pop_front();
    }
    op(*self);
  }
}

void QueuedSpool::Core::Wake() {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(mu);
    for (size_t i = 0; i < waiters.size();) {
      if (pending <= waiters[i].level) {
        ready.push_back(std::move(waiters[i].fn));
        waiters.erase(waiters.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  for (auto& fn : ready) fn();
}

base::Result<std::unique_ptr<SpoolFile>> QueuedSpool::Create(std::string_view name) {
  {
    std::lock_guard lock(core_->mu);
    core_->used = true;
  }
  core_->Queue(core_, [name = std::string(name)](Core& c) {
    c.CloseFile();
    auto made = c.target->Create(name);
    if (!made) {
      c.Fail(made.error());
      return;
    }
    c.file = std::move(*made);
  });
  return std::unique_ptr<SpoolFile>(std::make_unique<QueuedFile>(core_));
}

void QueuedSpool::Remove(std::string_view name) {
  core_->Queue(core_, [name = std::string(name)](Core& c) {
    c.CloseFile();
    c.target->Remove(name);
  });
}

bool QueuedSpool::Used() const {
  std::lock_guard lock(core_->mu);
  return core_->used;
}

size_t QueuedSpool::Pending() const {
  std::lock_guard lock(core_->mu);
  return core_->pending;
}

void QueuedSpool::WhenBelow(size_t bytes, std::function<void()> fn) {
  {
    std::lock_guard lock(core_->mu);
    if (core_->pending > bytes) {
      core_->waiters.push_back({bytes, std::move(fn)});
      return;
    }
  }
  fn();
}

void QueuedSpool::Finish(std::function<void()> fn) {
  auto done = std::make_shared<std::function<void()>>(std::move(fn));
  bool queued = core_->Queue(core_, [done](Core& c) {
    c.CloseFile();
    {
      std::lock_guard lock(c.mu);
      c.finished = true;
    }
    (*done)();
  });
  if (queued) return;
  {
    std::lock_guard lock(core_->mu);
    core_->finished = true;
  }
  (*done)();
}

SpoolQueue::SpoolQueue(std::shared_ptr<Spool> target, size_t threads)
    : target_(std::move(target)), pool_(std::make_shared<base::WorkerPool>(threads)) {}

SpoolQueue::~SpoolQueue() { pool_->Shutdown(); }

std::shared_ptr<QueuedSpool> SpoolQueue::ForBody() {
  auto core = std::make_shared<QueuedSpool::Core>();
  core->target = target_;
  core->pool = pool_;
  return std::make_shared<QueuedSpool>(std::move(core));
}

}  // namespace vantrell::platform::capture
