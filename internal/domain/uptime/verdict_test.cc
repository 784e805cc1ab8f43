#include "internal/domain/uptime/verdict.h"

#include <gtest/gtest.h>

namespace vantrell::domain::uptime {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const base::Time kAt = base::Time::FromUnix(1700000000);

Observation At(milliseconds total) {
  Observation o;
  o.at = kAt;
  o.status_code = 200;
  o.timing.total = total;
  return o;
}

TEST(VerdictTest, EvaluateTakesTheFirstRuleThatApplies) {
  Monitor m;
  m.slow_ms = 500;
  m.certificate_days = 14;
  Observation o = At(milliseconds(500));
  EXPECT_EQ(Evaluate(m, o), (Verdict{"up", ""}));
  o.timing.total = milliseconds(500) + microseconds(400);
  EXPECT_EQ(Evaluate(m, o), (Verdict{"degraded", "ответ за 500 мс, дольше 500 мс"}));

  o.certificate_expires = kAt.Add(hours(24 * 14));
  o.timing.total = milliseconds(1);
  EXPECT_EQ(Evaluate(m, o).status, "up");
  o.certificate_expires = kAt.Add(hours(24 * 14 - 1));
  EXPECT_EQ(Evaluate(m, o), (Verdict{"degraded", "сертификат сервера истекает через 13 дн."}));
  o.certificate_expires = kAt.Add(-hours(1));
  EXPECT_EQ(Evaluate(m, o), (Verdict{"degraded", "сертификат сервера истёк"}));
  // A leaf valid until the end of year 9999 must not overflow the arithmetic.
  o.certificate_expires = *base::ParseRfc3339("9999-12-31T23:59:59Z");
  EXPECT_EQ(Evaluate(m, o).status, "up");

  m.assertions = {{"status", "", "", "500"}};
  EXPECT_EQ(Evaluate(m, o), (Verdict{"down", "код ответа 200, ожидался 500"}));
  o.failure = "сервер не ответил за 30000 мс";
  EXPECT_EQ(Evaluate(Monitor{}, o), (Verdict{"down", "сервер не ответил за 30000 мс"}));
  EXPECT_EQ(CertificateMessage(hours(12)), "сертификат сервера истекает через 0 дн.");
}

TEST(VerdictTest, TrackerWalksPendingDownAndRecovery) {
  const Verdict down{"down", "плохо"}, up{"up", ""}, degraded{"degraded", "медленно"};
  auto t = [](int s) { return kAt.Add(std::chrono::seconds(s)); };
  Tracker tr;
  auto [t1, x1] = tr.Apply(down, 1, t(1));
  EXPECT_EQ(t1, (Tracker{"pending", t(1), 1, "плохо"}));
  EXPECT_EQ(x1, "");
  auto [t2, x2] = t1.Apply(down, 1, t(2));
  EXPECT_EQ(t2, (Tracker{"down", t(1), 2, "плохо"}));
  EXPECT_EQ(x2, "failed");
  auto [t3, x3] = t2.Apply(down, 1, t(3));
  EXPECT_EQ(t3.since, t(1));
  EXPECT_EQ(x3, "");
  auto [t4, x4] = t3.Apply(degraded, 1, t(4));
  EXPECT_EQ(t4, (Tracker{"degraded", t(4), 0, "медленно"}));
  EXPECT_EQ(x4, "recovered");
  auto [t5, x5] = t4.Apply(up, 1, t(5));
  EXPECT_EQ(t5.since, t(5));
  EXPECT_EQ(x5, "");
  auto [t6, x6] = t5.Apply(up, 1, t(6));
  EXPECT_EQ(t6.since, t(5));

  auto [z, xz] = Tracker{}.Apply(down, 0, t(7));
  EXPECT_EQ(z.status, "down");
  EXPECT_EQ(xz, "failed");
  EXPECT_EQ(z.since, t(7));
}

TEST(VerdictTest, SummariesLatencyAndIncidents) {
  EXPECT_FALSE(Summary{}.Ratio().second);
  auto [ratio, known] = Summary{5, 3, 1, 1}.Ratio();
  EXPECT_TRUE(known);
  EXPECT_DOUBLE_EQ(ratio, 0.8);
  EXPECT_EQ((Summary{1, 1, 0, 0}.Add(Summary{2, 0, 1, 1})), (Summary{3, 1, 1, 1}));

  EXPECT_EQ(MeasureLatency({}).samples, 0);
  EXPECT_EQ(MeasureLatency({7}).p95, 7);
  for (auto [n, index] : std::vector<std::pair<int, int>>{{20, 18}, {21, 19}, {100, 94}}) {
    std::vector<double> v;
    for (int i = n - 1; i >= 0; --i) v.push_back(i);
    Latency l = MeasureLatency(v);
    EXPECT_EQ(l.p95, index) << n;
    EXPECT_DOUBLE_EQ(l.average, (n - 1) / 2.0);
  }

  Incident open;
  open.started_at = kAt;
  EXPECT_TRUE(open.Open());
  EXPECT_EQ(open.Duration(kAt.Add(hours(2))), hours(2));
  Incident closed;
  closed.started_at = kAt;
  closed.ended_at = kAt.Add(hours(1));
  EXPECT_EQ(closed.Duration(kAt.Add(hours(5))), hours(1));
}

}  // namespace
}  // namespace vantrell::domain::uptime
