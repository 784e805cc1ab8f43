#include "internal/app/mock_journal.h"

namespace vantrell::app {
namespace {

// Keeps the newest kKeptMockHits of hits waiting for a batch, in order.
void DropOldestPending(std::vector<MockHit>& pending) {
  if (pending.size() <= kKeptMockHits) return;
  pending.erase(pending.begin(), pending.end() - static_cast<std::ptrdiff_t>(kKeptMockHits));
}

}  // namespace

base::json::Value ToJson(const MockHit& h) {
  base::json::Object o;
  o.emplace("sequence", h.sequence);
  o.emplace("serverId", h.server_id);
  o.emplace("at", base::FormatRfc3339Nano(h.at));
  o.emplace("client", h.client);
  o.emplace("method", h.method);
  o.emplace("path", h.path);
  o.emplace("query", h.query);
  o.emplace("status", h.status);
  o.emplace("outcome", h.outcome);
  o.emplace("secure", h.secure);
  o.emplace("endpointId", h.endpoint_id);
  o.emplace("endpoint", h.endpoint);
  o.emplace("durationMs", h.duration_ms);
  return o;
}

MockJournal::MockJournal(std::chrono::milliseconds delay) : delay_(delay) {}

MockJournal::~MockJournal() {
  Stop();
  std::vector<Batch> batches;
  {
    std::lock_guard lock(mu_);
    batches.swap(batches_);
  }
  batches.clear();  // each jthread is asked to stop and joined
}

void MockJournal::Subscribe(MockHitsListener listener) {
  std::lock_guard lock(mu_);
  listeners_.push_back(std::move(listener));
}

void MockJournal::Record(const std::string& server_id, const mockserver::Hit& hit) {
  std::lock_guard lock(mu_);
  MockHit h;
  h.sequence = ++sequence_;
  h.server_id = server_id;
  h.at = hit.at;
  h.client = hit.client;
  h.method = hit.method;
  h.path = hit.path;
  h.query = hit.query;
  h.status = hit.status;
  h.outcome = hit.outcome;
  h.secure = hit.secure;
  h.endpoint_id = hit.mock_id;
  h.endpoint = hit.mock_name;
  const int64_t micros =
      std::chrono::duration_cast<std::chrono::microseconds>(hit.duration).count();
  h.duration_ms = static_cast<double>(micros) / 1000.0;
  hits_.push_back(h);
  while (hits_.size() > kKeptMockHits) hits_.pop_front();
  if (stopped_) return;
  pending_.push_back(std::move(h));
  // A batch carries at most the newest kKeptMockHits, all that the page keeps: older pending
  // hits of a flood go now and then, so the list stays bounded between two batches.
  if (pending_.size() >= 2 * kKeptMockHits) DropOldestPending(pending_);
  if (timer_) return;
  timer_ = true;
  // Finished batch tasks are joined here, so the list stays short.
  std::erase_if(batches_, [](const Batch& b) { return b.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  const uint64_t generation = generation_;
  batches_.push_back(Batch{std::jthread([this, generation, done](std::stop_token stop) {
                             Wait(stop, generation);
                             done->store(true);
                           }),
                           done});
}

void MockJournal::Wait(std::stop_token stop, uint64_t generation) {
  {
    std::unique_lock lock(mu_);
    const auto until = std::chrono::steady_clock::now() + delay_;
    while (!stop.stop_requested() && !stopped_ && generation_ == generation) {
      if (cv_.wait_until(lock, stop, until, [] { return false; })) break;
      if (std::chrono::steady_clock::now() >= until) break;
    }
    if (stop.stop_requested() || stopped_ || generation_ != generation) return;
  }
  Flush();
}

void MockJournal::Flush() {
  std::vector<MockHit> batch;
  std::vector<MockHitsListener> listeners;
  {
    std::lock_guard lock(mu_);
    batch.swap(pending_);
    timer_ = false;
    listeners = listeners_;
  }
  if (batch.empty()) return;
  DropOldestPending(batch);
  for (const MockHitsListener& l : listeners) l(batch);
}

std::vector<MockHit> MockJournal::List() const {
  std::lock_guard lock(mu_);
  return {hits_.begin(), hits_.end()};
}

void MockJournal::Reset(const std::string& server_id) {
  std::lock_guard lock(mu_);
  if (server_id.empty()) {
    hits_.clear();
    pending_.clear();
    return;
  }
  std::erase_if(hits_, [&server_id](const MockHit& h) { return h.server_id == server_id; });
}

void MockJournal::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  pending_.clear();
  if (timer_) {
    timer_ = false;
    ++generation_;
  }
  cv_.notify_all();
}

}  // namespace vantrell::app
