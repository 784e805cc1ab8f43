#include "internal/domain/uptime/verdict.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vantrell::domain::uptime {

Verdict Evaluate(const Monitor& m, const Observation& o) {
  if (!o.failure.empty()) return {std::string(kDown), o.failure};
  for (const auto& a : m.assertions) {
    auto [passed, message] = a.Check(o);
    if (!passed) return {std::string(kDown), std::move(message)};
  }
  if (m.certificate_days > 0 && !o.certificate_expires.IsZero()) {
    // Saturating: a leaf valid until 9999 leaves far more than any allowance.
    const auto left = o.certificate_expires - o.at;
    const auto allowance = std::chrono::hours(24) * std::min<int64_t>(m.certificate_days, 365);
    if (left < allowance) return {std::string(kDegraded), CertificateMessage(left)};
  }
  if (m.slow_ms > 0 &&
      o.timing.total > std::chrono::nanoseconds(std::chrono::milliseconds(m.slow_ms))) {
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(o.timing.total);
    return {std::string(kDegraded),
            fmt::format("ответ за {} мс, дольше {} мс", whole.count(), m.slow_ms)};
  }
  return {std::string(kUp), ""};
}

std::string CertificateMessage(std::chrono::nanoseconds left) {
  if (left <= std::chrono::nanoseconds(0)) return "сертификат сервера истёк";
  const auto days = std::chrono::duration_cast<std::chrono::hours>(left).count() / 24;
  return fmt::format("сертификат сервера истекает через {} дн.", days);
}

std::pair<Tracker, std::string> Tracker::Apply(const Verdict& v, int64_t retries,
                                               const base::Time& at) const {
  Tracker t = *this;
  std::string transition;
  t.message = v.message;
  if (v.status == kDown) {
    t.failures = failures + 1;
    if (status == kDown) {
      t.status = std::string(kDown);
    } else if (t.failures > retries) {
      t.status = std::string(kDown);
      transition = std::string(kFailed);
    } else {
      t.status = std::string(kPending);
    }
  } else {
    t.failures = 0;
    t.status = v.status;
    if (status == kDown) transition = std::string(kRecovered);
  }
  // An outage is dated from its first failed check, so pending → down keeps the start.
  if (t.status != status && !(status == kPending && t.status == kDown)) t.since = at;
  if (t.since.IsZero()) t.since = at;
  return {std::move(t), std::move(transition)};
}

std::chrono::nanoseconds Incident::Duration(const base::Time& now) const {
  return (Open() ? now : ended_at) - started_at;
}

Summary Summary::Add(const Summary& o) const {
  return {checks + o.checks, up + o.up, degraded + o.degraded, down + o.down};
}

std::pair<double, bool> Summary::Ratio() const {
  const int64_t total = up + degraded + down;
  if (total == 0) return {0, false};
  return {static_cast<double>(up + degraded) / static_cast<double>(total), true};
}

Latency MeasureLatency(std::vector<double> ms) {
  Latency l;
  if (ms.empty()) return l;
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  const size_t n = ms.size();
  l.average = sum / static_cast<double>(n);
  auto index = static_cast<int64_t>(std::ceil(0.95 * static_cast<double>(n))) - 1;
  l.p95 = ms[static_cast<size_t>(std::clamp<int64_t>(index, 0, static_cast<int64_t>(n) - 1))];
  l.samples = static_cast<int64_t>(n);
  return l;
}

}  // namespace vantrell::domain::uptime
