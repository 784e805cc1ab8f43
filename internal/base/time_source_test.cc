#include "internal/base/time_source.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace vantrell::base {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(BaseReading, AddSaturatesAndComparesTheMonotonicPart) {
  const Reading r{Time::FromUnix(100), Mono(seconds(5))};
  EXPECT_EQ(r.Add(nanoseconds::max()).mono, Mono::max());
  EXPECT_EQ((Reading{Time(), Mono::min()}.Add(-seconds(1)).mono), Mono::min());
  // A wall clock stepped back changes no order or difference.
  Reading later = r.Add(seconds(3));
  later.wall = Time::FromUnix(10);
  EXPECT_TRUE(r < later);
  EXPECT_EQ(later - r, seconds(3));
  EXPECT_EQ((Reading{Time(), Mono::max()} - Reading{Time(), Mono::min()}), nanoseconds::max());
}

TEST(BaseManualTime, WaitsEndAtTheirTimeOrAtAWake) {
  ManualTime clock;
  const Reading start = clock.Now();
  Alarm alarm;
  auto waited = std::async(std::launch::async,
                           [&] { return clock.Wait(alarm, start.Add(seconds(10)).mono); });
  auto sleeper = clock.AwaitSleeper();
  ASSERT_TRUE(sleeper);
  EXPECT_EQ(*sleeper - start, seconds(10));
  // Falling short keeps the same wait asleep, and it shows again.
  clock.Advance(seconds(4));
  sleeper = clock.AwaitSleeper();
  ASSERT_TRUE(sleeper);
  EXPECT_EQ(*sleeper - start, seconds(10));
  clock.Advance(seconds(6));
  ASSERT_EQ(waited.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_FALSE(waited.get());
  EXPECT_EQ(clock.Now() - start, seconds(10));

  // A wake ends a wait at once and is consumed; one sent while none waits is kept for one.
  alarm.Wake();
  alarm.Wake();
  EXPECT_TRUE(clock.Wait(alarm, clock.Now().Add(seconds(60)).mono));
  auto again = std::async(std::launch::async,
                          [&] { return clock.Wait(alarm, clock.Now().Add(seconds(60)).mono); });
  ASSERT_TRUE(clock.AwaitSleeper());
  alarm.Wake();
  ASSERT_EQ(again.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_TRUE(again.get());
}

TEST(BaseSystemTime, AWakeEndsAWait) {
  auto clock = SystemTime();
  Alarm alarm;
  std::thread t([&] { alarm.Wake(); });
  EXPECT_TRUE(clock->Wait(alarm, clock->Now().Add(seconds(30)).mono));
  t.join();
  EXPECT_FALSE(clock->Wait(alarm, clock->Now().mono));
}

}  // namespace
}  // namespace vantrell::base
