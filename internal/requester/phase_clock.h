// The timing phases of one send: eight time points, each kept from its first occurrence, so
// with a followed redirect every phase belongs to the first hop that had it.
#pragma once

#include <mutex>

#include "internal/base/time.h"
#include "internal/domain/traffic/exchange.h"

namespace vantrell::requester {

// The duration from `from` to `to`; zero when either is the zero time or `to` lies before
// `from`.
std::chrono::nanoseconds Between(const base::Time& from, const base::Time& to);

// Safe for use from several threads.
class PhaseClock {
 public:
  enum Point {
    kStart,
    kDnsStart,
    kDnsDone,
    kConnectStart,
    kConnectDone,
    kTlsStart,
    kTlsDone,
    kFirstByte,
    kPoints
  };

  void Begin(const base::Time& start) { Mark(kStart, start); }
  // Sets the point to `at` unless it is already set.
  void Mark(Point p, const base::Time& at);
  // DNS, connect, TLS, time to first byte and the total up to `end`.
  domain::traffic::Timing Timing(const base::Time& end) const;

 private:
  mutable std::mutex mu_;
  base::Time points_[kPoints];
};

}  // namespace vantrell::requester
