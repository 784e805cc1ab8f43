// The traffic monitor: decouples the proxy's connection tasks from the database. Producers
// hand over finished exchanges without ever waiting on the database, with what the store can
// work out for them ahead (their encoded columns) made on the producer's thread; a producer
// that finds the queue full may wait for room itself (Offer) rather than lose the exchange.
// One task per open workspace saves them in batches and tells the batch listeners about each
// saved batch.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "internal/app/batch_announcer.h"
#include "internal/base/context.h"
#include "internal/domain/traffic/exchange.h"
#include "internal/domain/traffic/repository.h"
#include "internal/platform/logging/logging.h"

namespace vantrell::app {

// Called with the records of one saved batch, on the monitor's announcing thread: one batch
// at a time, in the order saved, each after its held stream summaries are written.
using BatchListener = std::function<void(const std::vector<domain::traffic::Record>&)>;

struct TrafficMonitorOptions {
  // Exchanges waiting at most: room for bursts and for the database's pauses (about a
  // second and a half at 10,000 exchanges a second); memory is taken as the backlog grows.
  size_t capacity = 16384;
  int64_t max_queued_bytes = int64_t{512} << 20;  // inline body bytes held at most
  std::chrono::milliseconds flush_interval{60};
  size_t batch_size = 64;
  // A backlog of whole batches is saved in one transaction of up to this many exchanges, so
  // that the monitor catches up at the rate of larger transactions.
  size_t max_batch_size = 1024;
  std::chrono::milliseconds save_limit{10000};  // per batch, retries included
  std::chrono::milliseconds stream_save_limit{5000};
  size_t max_held_streams = 1024;
  // Records of saved batches waiting for the listeners, beyond which saving holds back.
  size_t max_announced = 8192;
  std::chrono::seconds held_stream_age{60};
  // Told of every failed batch save, on the saving task.
  std::function<void(const base::Error&)> on_save_failure;
  // Told the body files of exchanges that will never be saved (dropped at the queue or lost
  // with their batch), so that they go with them; on the task that lost them.
  std::function<void(const std::vector<std::string>& refs)> on_lost_bodies;
  // Called on the saving task before each batch is saved (the store checks its file there).
  std::function<void(const base::Context&)> before_batch;
  // Called on the saving task before each batch, after `before_batch`: a seam for tests that
  // need a store slower than the machine's.
  std::function<void()> slow_down;
};

// What the traffic page says when a batch could not be saved: the failure in the user's words
// (a read-only file, a full disk, a damaged database...), or its own text otherwise.
std::string DescribeSaveFailure(const base::Error& err);

class TrafficMonitor {
 public:
  TrafficMonitor(std::shared_ptr<domain::traffic::Repository> repository,
                 std::shared_ptr<platform::logging::Logger> logger,
                 TrafficMonitorOptions options = {});
  ~TrafficMonitor();
  TrafficMonitor(const TrafficMonitor&) = delete;
  TrafficMonitor& operator=(const TrafficMonitor&) = delete;

  // Queues the exchange when there is room (in count and in inline bytes); otherwise drops
  // it, counts it and logs a warning on the 1st, 101st, 201st ... drop. After Stop every
  // exchange is dropped and counted (nothing would save it). Never waits for the database.
  // False when the exchange was dropped.
  bool Accept(domain::traffic::Exchange exchange);
  // Queues the exchange when there is room and returns true (it is moved from); returns
  // false, leaving it as it was and counting nothing, while the queue is full, so that the
  // caller may wait for room and offer it again. Once stopping it is dropped and counted as
  // by Accept, and true is returned: nothing will make room.
  bool Offer(domain::traffic::Exchange& exchange);
  // Whether an exchange would be queued now (cheap, no lock): a hint for waiting producers.
  bool HasRoom() const { return room_.load(std::memory_order_acquire); }
  // Exchanges dropped since the monitor was made: refused at the queue, and those of every
  // batch whose save failed.
  int64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // Why batches are not being saved: the first failure since the last batch that was saved,
  // in words for the user; empty while saving works.
  std::string SaveFailure() const;
  // Why exchanges were last lost, in words for the user (the queue stayed full past the
  // producers' wait, or a save failed); empty while nothing has been lost.
  std::string DropReason() const;

  // Registers a listener; the returned function unregisters it (calling it twice is
  // harmless). Listeners are called in registration order.
  std::function<void()> Subscribe(BatchListener listener);

  // The batching loop; returns after Stop (having saved everything still queued in one
  // final batch) or when `ctx` ends (having saved the batch in hand only).
  void Run(const base::Context& ctx);
  // Asks the loop to finish and waits until it has; later calls return at once.
  void Stop();
  // Whether Stop has been called.
  bool Stopping() const;

  // The final figures of a WebSocket connection whose exchange is still queued or being
  // saved: kept and written right after the batch holding the exchange is saved, before the
  // listeners hear of it. False when the exchange is not waiting here (it is saved already,
  // was dropped, or too many summaries are held); the caller then writes it directly.
  bool HoldStream(const domain::traffic::ID& id, const domain::traffic::Stream& stream);

  // Identifiers of the exchanges queued or in the batch being saved.
  std::vector<domain::traffic::ID> PendingIds() const;

  // Whether the caller is the thread that runs the batch listeners.
  bool OnListenerThread() const { return announcer_.OnThread(); }

 private:
  struct Held {
    domain::traffic::ID id;
    domain::traffic::Stream stream;
    std::chrono::steady_clock::time_point since;
  };

  // Exchanges taken for one save, with their prepared rows.
  struct Batch {
    std::vector<domain::traffic::Exchange> exchanges;
    domain::traffic::PreparedRows rows;
    bool empty() const { return exchanges.empty(); }
  };
  // A queued exchange.
  struct Entry {
    domain::traffic::Exchange exchange;
    std::unique_ptr<domain::traffic::PreparedRow> row;
  };

  void Persist(const base::Context& ctx, Batch& batch);
  void Notify(const std::vector<domain::traffic::Record>& records);
  // Moves up to `max` queued exchanges into `batch`; the caller holds mu_.
  void TakeLocked(Batch& batch, size_t max);
  static int64_t InlineBytes(const domain::traffic::Exchange& e);
  // Queues under mu_ when there is room; false otherwise. Sets `stopped` once stopping.
  bool QueueLocked(domain::traffic::Exchange& exchange,
                   std::unique_ptr<domain::traffic::PreparedRow>& row, int64_t bytes,
                   bool& stopped, bool& wake);
  // Recomputes room_; the caller holds mu_.
  void UpdateRoomLocked();
  // Prepares the exchange's row and queues both (the exchange is moved from only when
  // queued); `stopped` tells a refusal because the monitor stops.
  bool Queue(domain::traffic::Exchange& exchange, bool& stopped);
  void CountQueueDrop(bool stopped);
  // Hands the body files of `lost` to on_lost_bodies.
  void ForgetBodies(std::span<const domain::traffic::Exchange> lost) const;

  const std::shared_ptr<domain::traffic::Repository> repository_;
  const std::shared_ptr<platform::logging::Logger> logger_;
  const TrafficMonitorOptions options_;

  mutable std::mutex mu_;  // the queue, the batch in hand and the held summaries
  std::condition_variable cv_;
  // A ring of exchanges that grows by doubling up to the capacity: room is made only when
  // the backlog reaches a new high, so taking one in rarely allocates under the lock, and an
  // idle monitor holds no more slots than its deepest backlog so far needed.
  class Ring {
   public:
    explicit Ring(size_t capacity) : capacity_(capacity) {}
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ >= capacity_; }
    void Push(Entry&& e) {
      if (count_ == slots_.size()) Grow();
      slots_[(head_ + count_) % slots_.size()] = std::move(e);
      ++count_;
    }
    Entry Pop() {
      Entry e = std::move(slots_[head_]);
      head_ = (head_ + 1) % slots_.size();
      --count_;
      return e;
    }
    template <typename F>
    void ForEach(F f) const {
      for (size_t i = 0; i < count_; ++i) f(slots_[(head_ + i) % slots_.size()].exchange);
    }

   private:
    static constexpr size_t kFirstSlots = 256;
    void Grow() {
      std::vector<Entry> more(std::min(capacity_, std::max(kFirstSlots, slots_.size() * 2)));
      for (size_t i = 0; i < count_; ++i) more[i] = std::move(slots_[(head_ + i) % slots_.size()]);
      slots_ = std::move(more);
      head_ = 0;
    }
    const size_t capacity_;
    std::vector<Entry> slots_;
    size_t head_ = 0;
    size_t count_ = 0;
  };
  Ring queue_;
  int64_t held_bytes_ = 0;  // inline bytes of the queue and of the batch being saved
  std::vector<domain::traffic::ID> in_hand_;
  std::vector<Held> held_streams_;
  bool done_ = false;
  bool cancelled_ = false;
  enum class Phase { kIdle, kRunning, kDraining, kEnded };
  Phase phase_ = Phase::kIdle;
  std::condition_variable stopped_cv_;

  std::atomic<int64_t> dropped_{0};
  std::atomic<bool> room_{true};
  mutable std::mutex failure_mu_;
  std::string save_failure_;
  std::string drop_reason_;

  struct Listeners {
    std::mutex mu;
    std::vector<BatchListener> list;
  };
  const std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
  // Declared last: finished (its thread joined) before the rest goes.
  BatchAnnouncer announcer_;
};

}  // namespace vantrell::app
