#include "internal/app/traffic_monitor.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "internal/platform/storage/sqlite/sqlite.h"

namespace vantrell::app {

namespace traffic = domain::traffic;
using Clock = std::chrono::steady_clock;

TrafficMonitor::TrafficMonitor(std::shared_ptr<traffic::Repository> repository,
                               std::shared_ptr<platform::logging::Logger> logger,
                               TrafficMonitorOptions options)
    : repository_(std::move(repository)),
      logger_(logger ? std::move(logger) : platform::logging::Logger::Discard()),
      options_(options),
      queue_(options.capacity),
      announcer_([this](const std::vector<traffic::Record>& records) { Notify(records); },
                 options.max_announced) {}

TrafficMonitor::~TrafficMonitor() = default;

int64_t TrafficMonitor::InlineBytes(const traffic::Exchange& e) {
  int64_t n = static_cast<int64_t>(e.request.body.inline_bytes.size());
  if (e.response) n += static_cast<int64_t>(e.response->body.inline_bytes.size());
  return n;
}

// What the page says of exchanges lost because the store did not keep up.
constexpr const char* kQueueFullReason =
    "часть перехваченных запросов не сохранена: база не успевала их записывать";

bool TrafficMonitor::QueueLocked(traffic::Exchange& exchange,
                                 std::unique_ptr<traffic::PreparedRow>& row, int64_t bytes,
                                 bool& stopped, bool& wake) {
  // Once stopping, the final batch has been taken or is being taken under this lock:
  // an exchange queued now would never be saved, so it counts as dropped.
  stopped = done_;
  if (stopped || queue_.full() || held_bytes_ + bytes > options_.max_queued_bytes) return false;
  held_bytes_ += bytes;
  queue_.Push(Entry{std::move(exchange), std::move(row)});
  // The loop waits for a whole batch (or its tick); the one that completes it wakes it.
  wake = queue_.size() == std::max<size_t>(1, options_.batch_size);
  UpdateRoomLocked();
  return true;
}

void TrafficMonitor::UpdateRoomLocked() {
  // Room for an exchange of average inline size at least, so that waiting producers are not
  // woken for room that none of them fits in.
  const int64_t average = queue_.empty() ? 0 : held_bytes_ / static_cast<int64_t>(queue_.size());
  room_.store(!done_ && !queue_.full() && held_bytes_ + average <= options_.max_queued_bytes,
              std::memory_order_release);
}

void TrafficMonitor::CountQueueDrop(bool stopped) {
  const int64_t n = dropped_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (stopped) return;
  {
    std::lock_guard lock(failure_mu_);
    drop_reason_ = kQueueFullReason;
  }
  if (n % 100 == 1) {
    logger_->Warn("очередь перехвата переполнена, часть обменов не сохранена", {{"dropped", n}});
  }
}

bool TrafficMonitor::Queue(traffic::Exchange& exchange, bool& stopped) {
  const int64_t bytes = InlineBytes(exchange);
  // The store's per-exchange work is done here, on the producer's thread, so that the saving
  // task only writes.
  std::unique_ptr<traffic::PreparedRow> row = repository_->Prepare(exchange);
  bool queued = false, wake = false;
  {
    std::lock_guard lock(mu_);
    queued = QueueLocked(exchange, row, bytes, stopped, wake);
  }
  if (queued && wake) cv_.notify_one();
  return queued;
}

bool TrafficMonitor::Accept(traffic::Exchange exchange) {
  bool stopped = false;
  if (Queue(exchange, stopped)) return true;
  CountQueueDrop(stopped);
  ForgetBodies({&exchange, 1});
  return false;
}

void TrafficMonitor::ForgetBodies(std::span<const traffic::Exchange> lost) const {
  if (!options_.on_lost_bodies) return;
  std::vector<std::string> refs;
  for (const auto& e : lost) {
    if (!e.request.body.ref.empty()) refs.push_back(e.request.body.ref);
    if (e.response && !e.response->body.ref.empty()) refs.push_back(e.response->body.ref);
  }
  if (!refs.empty()) options_.on_lost_bodies(refs);
}

bool TrafficMonitor::Offer(traffic::Exchange& exchange) {
  // A full queue is seen without preparing the row that would be thrown away.
  if (!HasRoom() && !Stopping()) return false;
  bool stopped = false;
  if (Queue(exchange, stopped)) return true;
  if (!stopped) return false;
  CountQueueDrop(true);
  ForgetBodies({&exchange, 1});
  return true;
}

std::function<void()> TrafficMonitor::Subscribe(BatchListener listener) {
  size_t position;
  {
    std::lock_guard lock(listeners_->mu);
    position = listeners_->list.size();
    listeners_->list.push_back(std::move(listener));
  }
  // The list never shrinks, so the position stays valid; the monitor may be gone by then.
  return [weak = std::weak_ptr<Listeners>(listeners_), position] {
    auto listeners = weak.lock();
    if (!listeners) return;
    std::lock_guard lock(listeners->mu);
    if (position < listeners->list.size()) {
      listeners->list[position] = [](const std::vector<traffic::Record>&) {};
    }
  };
}

void TrafficMonitor::TakeLocked(Batch& batch, size_t max) {
  while (!queue_.empty() && batch.exchanges.size() < max) {
    Entry e = queue_.Pop();
    in_hand_.push_back(e.exchange.id);
    batch.exchanges.push_back(std::move(e.exchange));
    batch.rows.push_back(std::move(e.row));
  }
  UpdateRoomLocked();
}

void TrafficMonitor::Run(const base::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (phase_ != Phase::kIdle) return;  // stopped before it began: Stop saved the queue
    phase_ = Phase::kRunning;
  }
  auto on_done = ctx.OnDone([this] {
    {
      std::lock_guard lock(mu_);
      cancelled_ = true;
    }
    cv_.notify_all();
  });
  const base::Context save_ctx = base::Context::WithoutCancel(ctx);
  Batch batch;
  auto next_tick = Clock::now() + options_.flush_interval;

  const size_t full = std::max<size_t>(1, options_.batch_size);
  const size_t most = std::max(full, options_.max_batch_size);
  for (;;) {
    std::unique_lock lock(mu_);
    // Exchanges stay queued until a whole batch is there or the tick comes, so that the
    // producers wake this loop once a batch rather than once an exchange.
    cv_.wait_until(lock, next_tick, [&] { return queue_.size() >= full || done_ || cancelled_; });
    if (done_) {
      // Everything still queued is saved (nothing more is queued once stopping), in
      // transactions of at most the largest batch, so that a deep backlog does not outlast
      // one save's time.
      for (;;) {
        TakeLocked(batch, most);
        lock.unlock();
        if (batch.empty()) break;
        Persist(save_ctx, batch);
        lock.lock();
      }
      break;
    }
    if (cancelled_) {
      // The batch that was about to be taken is saved; the rest of the queue is not.
      TakeLocked(batch, full);
      lock.unlock();
      if (!batch.empty()) Persist(save_ctx, batch);
      break;
    }
    const auto now = Clock::now();
    const bool tick = now >= next_tick;
    // At the tick whatever is queued; otherwise the whole batches waiting.
    TakeLocked(batch, tick ? most : std::min(most, queue_.size() / full * full));
    lock.unlock();

    if (!batch.empty()) Persist(save_ctx, batch);
    if (tick) {
      // A fixed period; ticks missed while saving are dropped, not run back to back.
      while (next_tick <= now) next_tick += options_.flush_interval;
    }
  }

  on_done.Reset();
  // The listeners have heard of every saved batch before Stop returns.
  announcer_.Finish();
  {
    std::lock_guard lock(mu_);
    phase_ = Phase::kEnded;
  }
  stopped_cv_.notify_all();
}

void TrafficMonitor::Stop() {
  std::unique_lock lock(mu_);
  done_ = true;
  UpdateRoomLocked();
  cv_.notify_all();
  if (phase_ == Phase::kIdle) {
    // The loop never ran: save the queue here, and a loop started later ends at once.
    phase_ = Phase::kDraining;
    const size_t most = std::max({size_t{1}, options_.batch_size, options_.max_batch_size});
    Batch batch;
    for (;;) {
      TakeLocked(batch, most);
      lock.unlock();
      if (batch.empty()) break;
      Persist(base::Context::Background(), batch);
      lock.lock();
    }
    announcer_.Finish();
    lock.lock();
    phase_ = Phase::kEnded;
    stopped_cv_.notify_all();
    return;
  }
  stopped_cv_.wait(lock, [&] { return phase_ == Phase::kEnded; });
}

std::string TrafficMonitor::SaveFailure() const {
  std::lock_guard lock(failure_mu_);
  return save_failure_;
}

std::string TrafficMonitor::DropReason() const {
  std::lock_guard lock(failure_mu_);
  return drop_reason_;
}

std::string DescribeSaveFailure(const base::Error& err) {
  namespace sqlite = platform::storage::sqlite;
  const char* reason = nullptr;
  switch (sqlite::CodeOf(err) & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      reason = "файл базы пространства недоступен для записи";
      break;
    case SQLITE_FULL:
      reason = "на диске закончилось место";
      break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      reason = "база пространства повреждена";
      break;
    case SQLITE_IOERR:
      reason = "диск не принимает запись";
      break;
    case SQLITE_CANTOPEN:
      reason = "файл базы пространства не открывается";
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      reason = "база пространства занята другой программой";
      break;
    default:
      break;
  }
  if (reason == nullptr) return "перехваченные запросы не сохраняются: " + err.Text();
  return std::string("перехваченные запросы не сохраняются: ") + reason;
}

bool TrafficMonitor::Stopping() const {
  std::lock_guard lock(mu_);
  return done_;
}

void TrafficMonitor::Persist(const base::Context& ctx, Batch& batch) {
  // Worked out before the save, which moves the exchanges into its records.
  int64_t bytes = 0;
  for (const auto& e : batch.exchanges) bytes += InlineBytes(e);
  const size_t count = batch.exchanges.size();
  if (options_.before_batch) options_.before_batch(ctx);
  if (options_.slow_down) options_.slow_down();

  auto [save_ctx, cancel] = base::Context::WithTimeout(ctx, options_.save_limit);
  base::Result<std::vector<traffic::Record>> saved =
      repository_->SavePrepared(save_ctx, batch.exchanges, batch.rows);
  // A database locked by another connection for longer than its busy wait is tried again
  // while the batch's time lasts; any other failure gives the batch up.
  auto pause = std::chrono::milliseconds(10);
  while (!saved && platform::storage::sqlite::IsBusy(saved.error()) && !save_ctx.Done()) {
    if (!save_ctx.Sleep(pause)) break;
    pause = std::min(pause * 2, std::chrono::milliseconds(200));
    saved = repository_->SavePrepared(save_ctx, batch.exchanges, batch.rows);
  }
  cancel();

  // Take the held summaries of this batch and forget its identifiers in one step, so that a
  // summary arriving now is either applied below or written directly by its caller.
  std::vector<Held> streams;
  {
    std::lock_guard lock(mu_);
    held_bytes_ -= bytes;
    UpdateRoomLocked();
    // in_hand_ holds the identifiers of this batch.
    auto keep =
        std::stable_partition(held_streams_.begin(), held_streams_.end(), [&](const Held& h) {
          return std::find(in_hand_.begin(), in_hand_.end(), h.id) == in_hand_.end();
        });
    streams.assign(std::make_move_iterator(keep), std::make_move_iterator(held_streams_.end()));
    held_streams_.erase(keep, held_streams_.end());
    in_hand_.clear();
  }
  if (!saved) ForgetBodies(batch.exchanges);
  batch.exchanges.clear();
  traffic::PreparedRows rows = std::move(batch.rows);
  batch.rows.clear();

  if (!saved) {
    logger_->Error("сохранить перехваченные обмены",
                   {{"count", static_cast<int64_t>(count)}, {"error", saved.error()}});
    // Every exchange of the batch is lost: counted as dropped, and the page is told why.
    dropped_.fetch_add(static_cast<int64_t>(count), std::memory_order_relaxed);
    {
      std::lock_guard lock(failure_mu_);
      if (save_failure_.empty()) save_failure_ = DescribeSaveFailure(saved.error());
      drop_reason_ = save_failure_;
    }
    if (options_.on_save_failure) options_.on_save_failure(saved.error());
    return;
  }
  {
    std::lock_guard lock(failure_mu_);
    save_failure_.clear();
  }
  for (const Held& h : streams) {
    auto [stream_ctx, stream_cancel] = base::Context::WithTimeout(ctx, options_.stream_save_limit);
    if (auto st = repository_->SaveStream(stream_ctx, h.id, h.stream); !st) {
      logger_->Warn("сохранить сводку соединения", {{"error", st.error()}});
    }
    stream_cancel();
  }
  // The listeners, and freeing what they are given, run on the announcing thread while this
  // loop saves the next batch.
  announcer_.Post(std::move(*saved), std::move(rows));
}

void TrafficMonitor::Notify(const std::vector<traffic::Record>& records) {
  if (records.empty()) return;
  std::vector<BatchListener> listeners;
  {
    std::lock_guard lock(listeners_->mu);
    listeners = listeners_->list;
  }
  for (const auto& l : listeners) l(records);
}

bool TrafficMonitor::HoldStream(const traffic::ID& id, const traffic::Stream& stream) {
  std::lock_guard lock(mu_);
  const auto now = Clock::now();
  std::erase_if(held_streams_,
                [&](const Held& h) { return now - h.since > options_.held_stream_age; });
  bool waiting = std::find(in_hand_.begin(), in_hand_.end(), id) != in_hand_.end();
  queue_.ForEach([&](const traffic::Exchange& e) { waiting = waiting || e.id == id; });
  if (!waiting || held_streams_.size() >= options_.max_held_streams) return false;
  for (Held& h : held_streams_) {
    if (h.id == id) {
      h.stream = stream;
      h.since = now;
      return true;
    }
  }
  held_streams_.push_back(Held{id, stream, now});
  return true;
}

std::vector<traffic::ID> TrafficMonitor::PendingIds() const {
  std::lock_guard lock(mu_);
  std::vector<traffic::ID> ids = in_hand_;
  queue_.ForEach([&](const traffic::Exchange& e) { ids.push_back(e.id); });
  return ids;
}

}  // namespace vantrell::app
