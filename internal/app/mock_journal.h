// The hit journal of the mock servers: every request a mock server handled gets a number;
// the newest 500 are kept for the page, and new hits reach the listeners in batches, one
// batch per delay after its first hit, so that a burst becomes one event.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/mockserver/server.h"

namespace vantrell::app {

inline constexpr size_t kKeptMockHits = 500;

struct MockHit {
  uint64_t sequence = 0;
  std::string server_id;
  base::Time at;
  std::string client;
  std::string method;
  std::string path;
  std::string query;
  int status = 0;
  std::string outcome;
  bool secure = false;
  std::string endpoint_id;
  std::string endpoint;
  double duration_ms = 0;  // whole microseconds / 1000
};

base::json::Value ToJson(const MockHit& hit);

using MockHitsListener = std::function<void(const std::vector<MockHit>& batch)>;

class MockJournal {
 public:
  explicit MockJournal(std::chrono::milliseconds delay);
  ~MockJournal();  // Stop, then the batch tasks are awaited
  MockJournal(const MockJournal&) = delete;
  MockJournal& operator=(const MockJournal&) = delete;

  void Subscribe(MockHitsListener listener);
  void Record(const std::string& server_id, const mockserver::Hit& hit);
  // The kept hits, oldest first.
  std::vector<MockHit> List() const;
  // One server's kept hits go (its pending ones are still delivered); the empty identifier
  // drops every kept and pending hit. Numbering goes on.
  void Reset(const std::string& server_id);
  // The waiting batch is dropped and no further batch is delivered.
  void Stop();

 private:
  struct Batch {
    std::jthread task;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void Flush();
  void Wait(std::stop_token stop, uint64_t generation);

  const std::chrono::milliseconds delay_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  uint64_t sequence_ = 0;
  std::deque<MockHit> hits_;
  std::vector<MockHit> pending_;
  bool timer_ = false;
  uint64_t generation_ = 0;  // raised when the running timer is cancelled
  bool stopped_ = false;
  std::vector<MockHitsListener> listeners_;
  std::vector<Batch> batches_;
};

}  // namespace vantrell::app
