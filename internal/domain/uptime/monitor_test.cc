#include "internal/domain/uptime/monitor.h"

#include <gtest/gtest.h>

#include "internal/base/json.h"

namespace vantrell::domain::uptime {
namespace {

TEST(MonitorTest, NormalizeClampsEveryNumberIntoItsRange) {
  struct Case {
    int64_t interval, retry_interval, retries, slow, cert;
    int64_t want_interval, want_retry_interval, want_retries, want_slow, want_cert;
  };
  for (const Case& c : std::vector<Case>{
           {0, 0, -1, -5, -1, 60, 20, 0, 0, 0},
           {-3, -3, 11, 600001, 366, 60, 20, 10, 600000, 365},
           {1, 19, 10, 600000, 365, 20, 20, 10, 600000, 365},
           {20, 86400, 0, 0, 0, 20, 86400, 0, 0, 0},
           {86401, 86401, 3, 1, 1, 86400, 86400, 3, 1, 1},
       }) {
    Monitor m;
    m.interval_seconds = c.interval;
    m.retries = c.retries;
    m.retry_interval_seconds = c.retry_interval;
    m.slow_ms = c.slow;
    m.certificate_days = c.cert;
    Monitor n = m.Normalize();
    EXPECT_EQ(n.interval_seconds, c.want_interval) << c.interval;
    EXPECT_EQ(n.retry_interval_seconds, c.want_retry_interval) << c.retry_interval;
    EXPECT_EQ(n.retries, c.want_retries) << c.retries;
    EXPECT_EQ(n.slow_ms, c.want_slow) << c.slow;
    EXPECT_EQ(n.certificate_days, c.want_cert) << c.cert;
  }
}

TEST(MonitorTest, NormalizeTrimsTheNameAndStatusAssertionsButKeepsOtherValues) {
  Monitor m;
  m.id = " x ";
  m.name = "  Shop  ";
  m.assertions = {{"status", "t", "equals", " 200-299 "}, {"body", " t ", "contains", " ok "}};
  Monitor n = m.Normalize();
  EXPECT_EQ(n.id, " x ");
  EXPECT_EQ(n.name, "Shop");
  EXPECT_EQ(n.assertions[0], (Assertion{"status", "", "", "200-299"}));
  EXPECT_EQ(n.assertions[1], (Assertion{"body", "t", "contains", " ok "}));
}

TEST(MonitorTest, ValidateChecksTheNameThenReportsTheFirstFailingAssertion) {
  EXPECT_EQ(ValidateName("   ").error().Text(), "у монитора должно быть имя");
  std::string cyrillic120;
  for (int i = 0; i < 120; ++i) cyrillic120 += "ж";
  EXPECT_TRUE(ValidateName(cyrillic120).has_value());
  EXPECT_EQ(ValidateName(cyrillic120 + "ж").error().Text(), "имя монитора слишком длинное");

  Monitor m;
  m.name = "Shop";
  m.assertions = {
      {"status", "", "", "200"}, {"json", "a[-1]", "exists", ""}, {"header", "", "exists", ""}};
  EXPECT_EQ(m.Validate().error().Text(),
            "условие 2: путь в JSON записывается как data.items[0].status");
  m.assertions = {{"header", "", "exists", ""}};
  EXPECT_EQ(m.Validate().error().Text(), "условие 1: не указано, что проверять");
}

TEST(MonitorTest, FileFormLeavesOutEmptyOptionalKeysAndReadsBack) {
  Monitor m;
  m.id = "m1";
  m.name = "Shop";
  m.interval_seconds = 5;
  m.retries = 11;
  m = m.Normalize();
  base::json::Object o;
  PutJson(m, o);
  EXPECT_EQ(base::json::Write(o, base::json::Indent::kNone),
            R"({"id":"m1","name":"Shop","intervalSeconds":20,"retries":10,)"
            R"("retryIntervalSeconds":20,"assertions":[]})");
  Monitor back;
  ASSERT_TRUE(FromJson(o, "", back).has_value());
  EXPECT_EQ(back, m);

  auto bad = base::json::Parse(R"({"intervalSeconds":"60"})");
  Monitor b;
  EXPECT_FALSE(FromJson(*bad, "", b).has_value());
}

}  // namespace
}  // namespace vantrell::domain::uptime
