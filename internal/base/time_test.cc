#include "internal/base/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace vantrell::base {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(TimeTest, ZeroTime) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(FormatRfc3339Nano(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRfc3339(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatDate(zero), "0001-01-01");
  Result<Time> parsed = ParseRfc3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_TRUE(parsed->IsZero());
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  // Far outside the system clock's span: saturates rather than wrapping to some other date.
  EXPECT_EQ(zero.ToSystem(), std::chrono::system_clock::time_point::min());
}

TEST(TimeTest, Formats) {
  struct Case {
    Time t;
    std::string nano, whole, milli, date;
  };
  const int32_t moscow = 3 * 3600;
  const int32_t newfoundland = -(3 * 3600 + 30 * 60);
  const Case cases[] = {
      {Time::FromUnix(0), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z",
       "1970-01-01T00:00:00.000Z", "1970-01-01"},
      // Trailing zeros of the fraction are trimmed; the milli form truncates.
      {Time::FromUnix(1700000000, 120000000, moscow), "2023-11-15T01:13:20.12+03:00",
       "2023-11-15T01:13:20+03:00", "2023-11-15T01:13:20.120+03:00", "2023-11-15"},
      {Time::FromUnix(1700000000, 999999999), "2023-11-14T22:13:20.999999999Z",
       "2023-11-14T22:13:20Z", "2023-11-14T22:13:20.999Z", "2023-11-14"},
      {Time::FromUnix(1700000000, 1), "2023-11-14T22:13:20.000000001Z", "2023-11-14T22:13:20Z",
       "2023-11-14T22:13:20.000Z", "2023-11-14"},
      // A negative offset moves the date back across midnight.
      {Time::FromUnix(1704067200, 0, newfoundland), "2023-12-31T20:30:00-03:30",
       "2023-12-31T20:30:00-03:30", "2023-12-31T20:30:00.000-03:30", "2023-12-31"},
      // Before the epoch and on a leap day.
      {Time::FromUnix(-1, 500000000), "1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59Z",
       "1969-12-31T23:59:59.500Z", "1969-12-31"},
      {Time::FromUnix(951782400), "2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z",
       "2000-02-29T00:00:00.000Z", "2000-02-29"},
      {Time::FromUnix(253402300799, 0), "9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z",
       "9999-12-31T23:59:59.000Z", "9999-12-31"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatRfc3339Nano(c.t), c.nano);
    EXPECT_EQ(FormatRfc3339(c.t), c.whole);
    EXPECT_EQ(FormatRfc3339Milli(c.t), c.milli);
    EXPECT_EQ(FormatDate(c.t), c.date);
  }
}

TEST(TimeTest, YearsOutsideRfc3339) {
  const Time before_year0 = Time::FromUnix(-62167219200 - 1);  // -0001-12-31T23:59:59Z
  const Time after_9999 = Time::FromUnix(253402300800);        // 10000-01-01T00:00:00Z
  EXPECT_EQ(FormatRfc3339(before_year0), "-0001-12-31T23:59:59Z");
  EXPECT_EQ(FormatRfc3339(after_9999), "10000-01-01T00:00:00Z");
  EXPECT_FALSE(CheckRfc3339Year(before_year0));
  EXPECT_FALSE(CheckRfc3339Year(after_9999));
  EXPECT_TRUE(CheckRfc3339Year(Time::FromUnix(-62167219200)));  // 0000-01-01
  EXPECT_TRUE(CheckRfc3339Year(Time()));
  // The year counts in the time's own offset.
  EXPECT_FALSE(CheckRfc3339Year(Time::FromUnix(253402300799).In(3600)));
}

TEST(TimeTest, ParseRoundTripsAndKeepsOffset) {
  const char* texts[] = {
      "2024-03-10T12:34:56Z",
      "2024-03-10T12:34:56.5+03:00",
      "2024-03-10T12:34:56.123456789-07:30",
      "1969-07-20T20:17:40.000001Z",
      "0000-01-01T00:00:00Z",
      "9999-12-31T23:59:59.999999999+14:00",
      "2024-02-29T23:59:59-23:59",
  };
  for (const char* text : texts) {
    Result<Time> t = ParseRfc3339(text);
    ASSERT_TRUE(t) << text << ": " << t.error().Text();
    EXPECT_EQ(FormatRfc3339Nano(*t), text);
  }
  Result<Time> t = ParseRfc3339("2024-03-10T12:34:56.250+03:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->OffsetSeconds(), 3 * 3600);
  EXPECT_EQ(t->Unix(), 1710063296);
  EXPECT_EQ(t->Nanosecond(), 250000000);
  EXPECT_EQ(FormatRfc3339Nano(*t), "2024-03-10T12:34:56.25+03:00");
  EXPECT_EQ(FormatRfc3339Nano(t->Utc()), "2024-03-10T09:34:56.25Z");
}

TEST(TimeTest, ParseLenientCaseAndMinusZero) {
  Result<Time> lower = ParseRfc3339("2024-03-10t12:34:56.1z");
  ASSERT_TRUE(lower) << lower.error().Text();
  EXPECT_EQ(FormatRfc3339Nano(*lower), "2024-03-10T12:34:56.1Z");
  Result<Time> minus_zero = ParseRfc3339("2024-03-10T12:34:56-00:00");
  ASSERT_TRUE(minus_zero);
  EXPECT_EQ(FormatRfc3339(*minus_zero), "2024-03-10T12:34:56Z");
}

TEST(TimeTest, ParseRefusesBadTexts) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const std::string layout = "ожидается вид ГГГГ-ММ-ДДTчч:мм:сс[.доли](Z|±чч:мм)";
  const Case cases[] = {
      {"", layout},
      {"x", layout},
      {"2024-03-10", layout},
      {"2024-03-10 12:34:56Z", layout},
      {"2024-03-10T12:34:56", layout},
      {"2024-03-10T12:34:56.Z", layout},
      {"2024-03-10T12:34:56+0300", layout},
      {"2024-3-10T12:34:56Z", layout},
      {"+2024-03-10T12:34:56Z", layout},
      {"2024-03-10T12:34:56.1234567891Z", "больше девяти цифр в долях секунды"},
      {"2024-03-10T12:34:56Zjunk", "лишние символы после времени"},
      {"2024-03-10T12:34:56Z ", "лишние символы после времени"},
      {"2024-00-10T12:34:56Z", "месяц вне диапазона"},
      {"2024-13-10T12:34:56Z", "месяц вне диапазона"},
      {"2023-02-29T12:34:56Z", "день вне диапазона"},
      {"2024-04-31T12:34:56Z", "день вне диапазона"},
      {"2024-04-00T12:34:56Z", "день вне диапазона"},
      {"2024-03-10T24:00:00Z", "час вне диапазона"},
      {"2024-03-10T12:60:00Z", "минута вне диапазона"},
      {"2024-03-10T12:34:60Z", "секунда вне диапазона"},
      {"2024-03-10T12:34:56+24:00", "смещение пояса вне диапазона"},
      {"2024-03-10T12:34:56+01:60", "смещение пояса вне диапазона"},
  };
  for (const Case& c : cases) {
    Result<Time> t = ParseRfc3339(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().Text(), "разобрать время \"" + c.text + "\": " + c.reason) << c.text;
  }
}

TEST(TimeTest, OrderIsOfTheInstant) {
  Result<Time> a = ParseRfc3339("2024-03-10T12:34:05Z");
  Result<Time> b = ParseRfc3339("2024-03-10T12:34:05.5Z");
  Result<Time> c = ParseRfc3339("2024-03-10T15:34:05.5+03:00");
  ASSERT_TRUE(a && b && c);
  EXPECT_LT(*a, *b);
  EXPECT_EQ(*b, *c);  // the same instant written in two offsets
  EXPECT_EQ(*b - *a, milliseconds(500));
  EXPECT_EQ(*a - *b, milliseconds(-500));
  EXPECT_EQ(a->Add(milliseconds(500)), *b);
  // Adding keeps the offset and borrows across the second.
  Time d = c->Add(nanoseconds(-600000000));
  EXPECT_EQ(FormatRfc3339Nano(d), "2024-03-10T15:34:04.9+03:00");
  EXPECT_EQ(Time() - Time::FromUnix(253402300799), nanoseconds::min());
  // The longest durations either way move a time without overflowing.
  EXPECT_LT(a->Add(nanoseconds::min()), *a);
  EXPECT_GT(a->Add(nanoseconds::max()), *a);
}

TEST(TimeTest, UnixConversions) {
  struct Case {
    int64_t ms;
    int64_t sec;
    int32_t nsec;
  };
  const Case cases[] = {{0, 0, 0},
                        {1, 0, 1000000},
                        {-1, -1, 999000000},
                        {-1500, -2, 500000000},
                        {1700000000123, 1700000000, 123000000}};
  for (const Case& c : cases) {
    Time t = Time::FromUnixMilli(c.ms);
    EXPECT_EQ(t.Unix(), c.sec) << c.ms;
    EXPECT_EQ(t.Nanosecond(), c.nsec) << c.ms;
    EXPECT_EQ(t.UnixMilli(), c.ms);
  }
  EXPECT_EQ(Time::FromUnix(-1, 1).UnixMilli(), -1000);  // floors toward the past
  EXPECT_EQ(Time::FromUnix(5, -1).Unix(), 4);           // nanoseconds are normalised
  EXPECT_EQ(Time::FromUnix(5, -1).Nanosecond(), 999999999);
  EXPECT_EQ(Time::FromUnix(5, 2500000000).Unix(), 7);

  auto tp = std::chrono::system_clock::time_point(std::chrono::nanoseconds(-1500000001));
  Time from = Time::FromSystem(tp);
  EXPECT_EQ(from.Unix(), -2);
  EXPECT_EQ(from.Nanosecond(), 499999999);
  EXPECT_EQ(from.ToSystem(), tp);
}

// Restores TZ after a test that changes the process's zone.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_ = tz;
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string saved_;
};

TEST_F(ZoneTest, NowCarriesTheLocalOffset) {
  UseZone("Europe/Moscow");  // what the test runner sets; set again for direct runs
  Time now = Time::Now();
  EXPECT_EQ(now.OffsetSeconds(), 3 * 3600);
  EXPECT_EQ(FormatRfc3339(now).substr(19), "+03:00");
  EXPECT_EQ(Time::NowUtc().OffsetSeconds(), 0);
  EXPECT_EQ(FormatRfc3339Milli(now).size(), std::string("2024-01-01T00:00:00.000+03:00").size());

  UseZone("UTC");
  EXPECT_EQ(FormatRfc3339(Time::Now()).back(), 'Z');
}

TEST_F(ZoneTest, LocalFollowsDaylightSaving) {
  UseZone("America/New_York");
  // Winter and summer instants get their own offsets, and the date is the local one.
  Time winter = Time::FromUnix(1704085200).Local();  // 2024-01-01T05:00:00Z
  Time summer = Time::FromUnix(1719792000).Local();  // 2024-07-01T00:00:00Z
  EXPECT_EQ(FormatRfc3339(winter), "2024-01-01T00:00:00-05:00");
  EXPECT_EQ(FormatRfc3339(summer), "2024-06-30T20:00:00-04:00");
  EXPECT_EQ(FormatDate(summer), "2024-06-30");
  EXPECT_EQ(summer, Time::FromUnix(1719792000));
}

}  // namespace
}  // namespace vantrell::base
