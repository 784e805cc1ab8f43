#include "internal/app/batch_announcer.h"

#include <algorithm>
#include <utility>

namespace vantrell::app {

namespace traffic = domain::traffic;

BatchAnnouncer::BatchAnnouncer(Tell tell, size_t max_records)
    : tell_(std::move(tell)), max_records_(max_records) {}

BatchAnnouncer::~BatchAnnouncer() { Finish(); }

void BatchAnnouncer::Post(std::vector<traffic::Record> records, traffic::PreparedRows rows) {
  if (records.empty()) return;
  std::unique_lock lock(mu_);
  // One batch is always taken in, whatever its size, so that a batch larger than the bound
  // cannot wait for ever.
  room_cv_.wait(lock,
                [&] { return finished_ || queued_records_ < std::max<size_t>(1, max_records_); });
  if (finished_) {
    lock.unlock();
    tell_(records);
    return;
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  queued_records_ += records.size();
  queue_.push_back(Item{std::move(records), std::move(rows)});
  lock.unlock();
  work_cv_.notify_one();
}

void BatchAnnouncer::Finish() {
  std::thread thread;
  {
    std::lock_guard lock(mu_);
    if (finished_) return;
    finished_ = true;
    thread.swap(thread_);
  }
  work_cv_.notify_one();
  if (thread.joinable()) thread.join();
}

void BatchAnnouncer::Loop() {
  thread_id_.store(std::this_thread::get_id());
  std::unique_lock lock(mu_);
  for (;;) {
    work_cv_.wait(lock, [&] { return !queue_.empty() || finished_; });
    if (queue_.empty()) break;  // finished with nothing left to tell
    Item item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    tell_(item.records);
    const size_t n = item.records.size();
    item = Item{};  // freed here, off the poster's thread
    lock.lock();
    queued_records_ -= n;
    room_cv_.notify_one();
  }
  thread_id_.store(std::thread::id{});
}

}  // namespace vantrell::app
