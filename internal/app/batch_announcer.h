// Saved batches told to their listeners on a thread of their own, one batch at a time in the
// order they were posted, so that the saving loop goes on with the next batch while the
// listeners run and what they were given is freed. A backlog of more than `max_records`
// records holds the poster back until the listeners catch up, so memory stays bounded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/domain/traffic/repository.h"

namespace vantrell::app {

class BatchAnnouncer {
 public:
  using Tell = std::function<void(const std::vector<domain::traffic::Record>&)>;
  BatchAnnouncer(Tell tell, size_t max_records);
  // Finishes first.
  ~BatchAnnouncer();
  BatchAnnouncer(const BatchAnnouncer&) = delete;
  BatchAnnouncer& operator=(const BatchAnnouncer&) = delete;

  // Queues a saved batch (the thread starts on the first post); `rows` are what its save
  // was prepared with, freed after the listeners have heard of it. After Finish the batch
  // is told at once, on the caller's thread.
  void Post(std::vector<domain::traffic::Record> records, domain::traffic::PreparedRows rows = {});
  // Tells every batch posted so far and ends the thread; later calls return at once.
  void Finish();
  // Whether the caller is the announcing thread (a listener is running on it).
  bool OnThread() const { return thread_id_.load() == std::this_thread::get_id(); }

 private:
  struct Item {
    std::vector<domain::traffic::Record> records;
    domain::traffic::PreparedRows rows;
  };
  void Loop();

  const Tell tell_;
  const size_t max_records_;
  std::mutex mu_;
  std::condition_variable work_cv_;  // a batch or the end for the thread
  std::condition_variable room_cv_;  // room in the backlog for the poster
  std::deque<Item> queue_;
  size_t queued_records_ = 0;  // in the queue and being told
  bool finished_ = false;
  std::thread thread_;
  std::atomic<std::thread::id> thread_id_{};
};

}  // namespace vantrell::app
