#include "internal/domain/uptime/plan.h"

#include <fmt/format.h>

#include <algorithm>

namespace vantrell::domain::uptime {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr nanoseconds kFirstDelay = seconds(2);
constexpr nanoseconds kSpread = milliseconds(500);
constexpr nanoseconds kLongestWait = seconds(60);

}  // namespace

void Plan::Restore(const std::map<MonitorID, Beat>& latest,
                   const std::map<MonitorID, Incident>& open) {
  for (const auto& [id, beat] : latest) {
    Planned p;
    p.tracker = Tracker{beat.status, beat.at, 0, beat.message};
    if (auto it = open.find(id); it != open.end())
      p.tracker = Tracker{std::string(kDown), it->second.started_at, 1, it->second.message};
    p.checked_at = beat.at;
    entries_.insert_or_assign(id, std::move(p));
  }
}

void Plan::Reload(std::vector<MonitorEntry> entries, const Reading& now) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.monitor.id < b.monitor.id; });
  int64_t k = 0;
  std::map<MonitorID, Planned> kept;
  for (auto& e : entries) {
    const MonitorID id = e.monitor.id;
    if (auto dup = kept.find(id); dup != kept.end()) {
      dup->second.entry = std::move(e);  // a copy of a file: the last one read counts
      continue;
    }
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second.FromFile()) {
      Planned p = std::move(it->second);
      p.entry = std::move(e);
      p.missing_since.reset();
      const Reading latest = now.Add(seconds(p.entry.monitor.interval_seconds));
      if (latest < p.next) p.next = latest;
      kept.emplace(id, std::move(p));
      continue;
    }
    Planned p = it != entries_.end() ? std::move(it->second) : Planned{};
    p.entry = std::move(e);
    p.missing_since.reset();
    p.next = now.Add(kFirstDelay + kSpread * k++);
    kept.emplace(id, std::move(p));
  }
  for (auto& [id, p] : entries_) {
    if (kept.count(id) != 0) continue;
    p.entry = MonitorEntry{};
    if (!p.missing_since) p.missing_since = now;
    kept.emplace(id, std::move(p));
  }
  entries_ = std::move(kept);
}

std::vector<std::pair<MonitorID, Tracker>> Plan::TakeGone(const Reading& now, nanoseconds grace) {
  std::vector<std::pair<MonitorID, Tracker>> gone;
  for (auto it = entries_.begin(); it != entries_.end();) {
    const Planned& p = it->second;
    if (!p.FromFile() && !p.running && p.missing_since && now - *p.missing_since >= grace) {
      gone.emplace_back(it->first, p.tracker);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return gone;
}

void Plan::Postpone(const Reading& t) {
  for (auto& [id, p] : entries_)
    if (p.next < t) p.next = t;
}

std::vector<MonitorID> Plan::Due(const Reading& now) {
  std::vector<MonitorID> due;
  for (auto& [id, p] : entries_) {
    if (p.running || !p.FromFile() || p.entry.monitor.paused || !(p.next <= now)) continue;
    p.running = true;
    due.push_back(id);
  }
  return due;
}

nanoseconds Plan::Wait(const Reading& now) const {
  nanoseconds wait = kLongestWait;
  for (const auto& [id, p] : entries_) {
    if (p.running || !p.FromFile() || p.entry.monitor.paused) continue;
    const nanoseconds left = p.next.mono <= now.mono ? nanoseconds(0) : p.next.mono - now.mono;
    wait = std::min(wait, left);
  }
  return wait;
}

std::vector<MonitorID> Plan::Accept(const std::vector<MonitorID>& ids) {
  std::vector<MonitorID> wanted = ids;
  if (wanted.empty()) {
    for (const auto& [id, p] : entries_)
      if (p.FromFile()) wanted.push_back(id);
  }
  std::vector<MonitorID> accepted;
  for (const auto& id : wanted) {
    auto it = entries_.find(id);
    if (it == entries_.end() || !it->second.FromFile() || it->second.running) continue;
    it->second.running = true;
    accepted.push_back(id);
  }
  return accepted;
}

void Plan::Release(const MonitorID& id) {
  if (auto* p = Find(id)) p->running = false;
}

Planned* Plan::Find(const MonitorID& id) {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

MonitorState Plan::State(const MonitorID& id) const {
  MonitorState s;
  s.id = id;
  s.status = "unknown";
  auto it = entries_.find(id);
  if (it == entries_.end()) return s;
  const Planned& p = it->second;
  if (!p.tracker.status.empty()) s.status = p.tracker.status;
  s.since = p.tracker.since;
  s.message = p.tracker.message;
  s.checking = p.running;
  s.checked_at = p.checked_at;
  s.next_at = p.next.wall;
  if (p.entry.monitor.paused) {
    s.status = "paused";
    s.next_at = base::Time();
  }
  return s;
}

std::vector<MonitorState> Plan::States() const {
  std::vector<MonitorState> out;
  for (const auto& [id, p] : entries_)
    if (p.FromFile()) out.push_back(State(id));
  return out;
}

std::string DescribeDowntime(nanoseconds d) {
  if (d < seconds(60)) return "меньше минуты";
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(d).count();
  if (minutes < 60) return fmt::format("{} мин", minutes);
  return fmt::format("{} ч {} мин", minutes / 60, minutes % 60);
}

}  // namespace vantrell::domain::uptime
