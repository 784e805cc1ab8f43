#include "internal/base/time_source.h"

#include <algorithm>

namespace vantrell::base {
using std::chrono::nanoseconds;

Reading Reading::Add(nanoseconds d) const {
  // Saturates at the clock's ends instead of wrapping.
  const auto step = std::chrono::duration_cast<Mono::duration>(d).count();
  Mono::rep ticks = 0;
  if (__builtin_add_overflow(mono.time_since_epoch().count(), step, &ticks))
    ticks =
        step > 0 ? Mono::max().time_since_epoch().count() : Mono::min().time_since_epoch().count();
  return Reading{wall.Add(d), Mono(Mono::duration(ticks))};
}

nanoseconds operator-(const Reading& a, const Reading& b) {
  const auto x = a.mono.time_since_epoch().count();
  const auto y = b.mono.time_since_epoch().count();
  Mono::rep diff = 0;
  if (__builtin_sub_overflow(x, y, &diff)) return x > y ? nanoseconds::max() : nanoseconds::min();
  return std::chrono::duration_cast<nanoseconds>(Mono::duration(diff));
}

Alarm::Alarm() : state_(std::make_shared<State>()) {}

void Alarm::Wake() const {
  {
    std::lock_guard lk(state_->mu);
    state_->pending = true;
  }
  state_->cv.notify_all();
}

class SystemTimeSource final : public TimeSource {
 public:
  Reading Now() const override { return Reading{Time::Now(), std::chrono::steady_clock::now()}; }
  bool Wait(const Alarm& alarm, Mono until) override {
    Alarm::State& s = *alarm.state_;
    std::unique_lock lk(s.mu);
    const bool woken = s.cv.wait_until(lk, until, [&s] { return s.pending.load(); });
    s.pending = false;
    return woken;
  }
};

std::shared_ptr<TimeSource> SystemTime() {
  static const auto clock = std::make_shared<SystemTimeSource>();
  return clock;
}

ManualTime::ManualTime(Reading start) : now_(start) {}

ManualTime::ManualTime()
    : ManualTime(
          Reading{Time::FromUnix(1767261600),
                  Mono(std::chrono::duration_cast<Mono::duration>(std::chrono::hours(1000)))}) {}

Reading ManualTime::Now() const {
  std::lock_guard lk(mu_);
  return now_;
}

bool ManualTime::Wait(const Alarm& alarm, Mono until) {
  const std::shared_ptr<Alarm::State> s = alarm.state_;
  std::unique_lock lk(s->mu);
  uint64_t serial = 0;
  {
    std::lock_guard clk(mu_);
    serial = ++serial_;
    sleepers_.push_back(Sleeper{s, until, serial, ~uint64_t{0}});
  }
  bool woken = false;
  for (;;) {
    if (s->pending) {
      woken = true;
      break;
    }
    if (Expired(serial, until)) break;
    // Advance takes this lock before it notifies, so no advance slips between the look at
    // the time and the wait.
    s->cv.wait(lk);
  }
  {
    std::lock_guard clk(mu_);
    std::erase_if(sleepers_, [serial](const Sleeper& x) { return x.serial == serial; });
  }
  s->pending = false;  // only now: until the wait is gone, its wake keeps it out of AwaitSleeper
  return woken;
}

bool ManualTime::Expired(uint64_t serial, Mono until) {
  {
    std::lock_guard clk(mu_);
    if (now_.mono >= until) return true;
    for (Sleeper& x : sleepers_)
      if (x.serial == serial) x.seen = advances_;
  }
  sleepers_changed_.notify_all();
  return false;
}

void ManualTime::Advance(nanoseconds d) {
  std::unique_lock lk(mu_);
  now_ = now_.Add(d);
  Notify(lk);
}

void ManualTime::StepWall(nanoseconds d) {
  std::unique_lock lk(mu_);
  now_.wall = now_.wall.Add(d);
  Notify(lk);
}

void ManualTime::Notify(std::unique_lock<std::mutex>& lk) {
  ++advances_;
  std::vector<std::shared_ptr<Alarm::State>> wake;
  for (const Sleeper& s : sleepers_) wake.push_back(s.alarm);
  lk.unlock();
  for (const auto& s : wake) {
    std::lock_guard alk(s->mu);
    s->cv.notify_all();
  }
}

std::optional<Reading> ManualTime::AwaitSleeper(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  auto current = [this]() -> const Sleeper* {
    const Sleeper* best = nullptr;
    for (const Sleeper& s : sleepers_)
      if (s.seen == advances_ && !s.alarm->pending && (!best || s.until < best->until)) best = &s;
    return best;
  };
  if (!sleepers_changed_.wait_for(lk, limit, [&] { return current() != nullptr; }))
    return std::nullopt;
  return now_.Add(current()->until - now_.mono);
}

}  // namespace vantrell::base
