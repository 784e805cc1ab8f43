#include "internal/requester/phase_clock.h"

namespace vantrell::requester {

std::chrono::nanoseconds Between(const base::Time& from, const base::Time& to) {
  if (from.IsZero() || to.IsZero() || to < from) return std::chrono::nanoseconds(0);
  return to - from;
}

void PhaseClock::Mark(Point p, const base::Time& at) {
  std::lock_guard lock(mu_);
  if (points_[p].IsZero()) points_[p] = at;
}

domain::traffic::Timing PhaseClock::Timing(const base::Time& end) const {
  std::lock_guard lock(mu_);
  domain::traffic::Timing t;
  t.dns = Between(points_[kDnsStart], points_[kDnsDone]);
  t.connect = Between(points_[kConnectStart], points_[kConnectDone]);
  t.tls = Between(points_[kTlsStart], points_[kTlsDone]);
  t.time_to_first_byte = Between(points_[kStart], points_[kFirstByte]);
  t.total = Between(points_[kStart], end);
  return t;
}

}  // namespace vantrell::requester
