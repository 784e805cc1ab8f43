// The planning half of the check scheduler: per monitor its definition, status tracker and
// next check time, and the decisions of when checks fall due. Times compare by their
// monotonic reading, so a stepped wall clock neither advances nor delays checks; the wall
// reading is what the state records show. No threads here: the scheduler's loop and check
// tasks call it under their own lock.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/time.h"
#include "internal/base/time_source.h"
#include "internal/domain/uptime/store.h"
#include "internal/domain/uptime/verdict.h"

namespace vantrell::domain::uptime {

// One reading of the clock: the wall time and the monotonic time of the same instant.
using Reading = base::Reading;

// What the front end sees of one monitor.
struct MonitorState {
  MonitorID id;
  std::string status;  // up, degraded, pending, down, paused or unknown
  base::Time since;
  std::string message;
  bool checking = false;
  base::Time checked_at;
  base::Time next_at;  // zero when paused
  friend bool operator==(const MonitorState&, const MonitorState&) = default;
};

struct Planned {
  MonitorEntry entry;  // an empty monitor identifier: restored from history, no file yet
  Tracker tracker;
  Reading next;
  bool running = false;
  base::Time checked_at;
  std::string failure;   // verdict of the last failing check
  std::string exchange;  // exchange of the first failure of the current streak
  // Since when a monitor that had a file (or history) has had none: its tracker and open
  // incident wait for the file to come back (a checkout, a moment's broken edit).
  std::optional<Reading> missing_since;

  bool FromFile() const { return !entry.monitor.id.empty(); }
};

class Plan {
 public:
  // History into trackers: the newest beat of each monitor, overridden by its open incident
  // ("down" since the incident began, one failure). Restored monitors have no file yet.
  void Restore(const std::map<MonitorID, Beat>& latest, const std::map<MonitorID, Incident>& open);
  // The monitor files, sorted by identifier: kept monitors keep their next time unless the
  // new interval brings it nearer; new and restored ones start 2 s from now, half a second
  // apart, in identifier order. A monitor without a file keeps its tracker without a file (it
  // is neither checked nor shown) until TakeGone, so that one coming back goes on where it
  // was.
  void Reload(std::vector<MonitorEntry> entries, const Reading& now);
  // Removes and returns the monitors that have had no file for `grace` by `now` and are not
  // being checked, each with its last tracker.
  std::vector<std::pair<MonitorID, Tracker>> TakeGone(const Reading& now,
                                                      std::chrono::nanoseconds grace);
  // Moves every next time before `t` to `t`.
  void Postpone(const Reading& t);
  // The monitors due at `now` (loaded from a file, not running, not paused, next ≤ now),
  // each marked running.
  std::vector<MonitorID> Due(const Reading& now);
  // How long the loop may sleep: until the nearest due monitor, at most 60 s.
  std::chrono::nanoseconds Wait(const Reading& now) const;
  // Marks the named monitors (all loaded ones when empty) running for manual checks,
  // leaving out unknown, restored and running ones.
  std::vector<MonitorID> Accept(const std::vector<MonitorID>& ids);
  // Clears the running flag of a check that ended without a record.
  void Release(const MonitorID& id);

  Planned* Find(const MonitorID& id);
  MonitorState State(const MonitorID& id) const;
  // Loaded monitors only, by identifier.
  std::vector<MonitorState> States() const;

 private:
  std::map<MonitorID, Planned> entries_;
};

// "меньше минуты", "%d мин" or "%d ч %d мин".
std::string DescribeDowntime(std::chrono::nanoseconds d);

}  // namespace vantrell::domain::uptime
