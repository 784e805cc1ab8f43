// The clock of the runtime: readings that pair the wall time with the monotonic time of the
// same instant, and waits until a monotonic time or an alarm. Schedulers compare the monotonic
// part, so stepping the wall clock neither advances nor delays them, and show the wall part.
//
//   base::Alarm alarm;
//   auto clock = base::SystemTime();
//   clock->Wait(alarm, clock->Now().Add(std::chrono::seconds(60)).mono);  // or alarm.Wake()
//
// ManualTime moves only when told, so tests of schedules need no real waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "internal/base/time.h"

namespace vantrell::base {

using Mono = std::chrono::steady_clock::time_point;

// One reading of the clock: the wall time and the monotonic time of the same instant.
struct Reading {
  Time wall;
  Mono mono;

  // Both parts moved by `d`; the monotonic part saturates instead of overflowing.
  Reading Add(std::chrono::nanoseconds d) const;
  // Comparisons and differences are of the monotonic part.
  friend bool operator<(const Reading& a, const Reading& b) { return a.mono < b.mono; }
  friend bool operator<=(const Reading& a, const Reading& b) { return a.mono <= b.mono; }
  friend std::chrono::nanoseconds operator-(const Reading& a, const Reading& b);
};

// A wake-up signal with room for one: a wake while one is pending is dropped. Copies share
// the signal.
class Alarm {
 public:
  Alarm();
  void Wake() const;

 private:
  friend class SystemTimeSource;
  friend class ManualTime;
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<bool> pending{false};  // written under mu; read alone by ManualTime
  };
  std::shared_ptr<State> state_;
};

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual Reading Now() const = 0;
  // Blocks until the monotonic time reaches `until` or `alarm` is woken; true when woken (the
  // wake is consumed).
  virtual bool Wait(const Alarm& alarm, Mono until) = 0;
};

// The machine's clocks: local wall time and std::chrono::steady_clock.
std::shared_ptr<TimeSource> SystemTime();

// A clock that stands still until Advance. Waits end when an advance reaches their time.
class ManualTime final : public TimeSource {
 public:
  explicit ManualTime(Reading start);
  // 2026-01-01T10:00:00Z, with a monotonic part far from the steady clock's ends.
  ManualTime();

  Reading Now() const override;
  bool Wait(const Alarm& alarm, Mono until) override;

  void Advance(std::chrono::nanoseconds d);
  // Moves the wall part only, as a user setting the system clock would.
  void StepWall(std::chrono::nanoseconds d);
  // The end of a wait that has seen the current time and sleeps on, its alarm not woken;
  // none when no wait did
  // within `limit` of real time. After an Advance this is the next wait of the woken thread,
  // or the same wait when the advance fell short of its end.
  std::optional<Reading> AwaitSleeper(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  struct Sleeper {
    std::shared_ptr<Alarm::State> alarm;
    Mono until;
    uint64_t serial;
    uint64_t seen;  // the count of advances when it last looked at the time
  };
  void Notify(std::unique_lock<std::mutex>& lk);
  // Whether the wait `serial` has ended; otherwise it is marked as having seen the time.
  bool Expired(uint64_t serial, Mono until);

  mutable std::mutex mu_;
  std::condition_variable sleepers_changed_;
  Reading now_;
  uint64_t serial_ = 0;    // of the latest wait
  uint64_t advances_ = 0;  // how often the time moved
  std::vector<Sleeper> sleepers_;
};

}  // namespace vantrell::base
