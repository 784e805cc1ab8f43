#include "internal/app/devices.h"

#include <gtest/gtest.h>

namespace vantrell::app {
namespace {

base::Time At(int64_t s) { return base::Time::FromUnix(1700000000 + s); }

TEST(DeviceLogTest, KeepsTheSixteenSeenMostRecentlyNewestFirst) {
  DeviceLog log;
  EXPECT_TRUE(log.List().empty());
  for (int i = 1; i <= 16; ++i) log.Observe("192.168.1." + std::to_string(i), At(i));
  log.Observe("192.168.1.1", At(20));  // seen again: to the top, no new place
  ASSERT_EQ(log.List().size(), 16u);
  EXPECT_EQ(log.List().front().address, "192.168.1.1");

  log.Observe("10.0.0.9", At(30));  // the 17th drops the one seen longest ago (.2)
  auto list = log.List();
  ASSERT_EQ(list.size(), 16u);
  EXPECT_EQ(list[0].address, "10.0.0.9");
  EXPECT_EQ(list[0].last_seen, At(30));
  EXPECT_EQ(list[1].address, "192.168.1.1");
  EXPECT_EQ(list.back().address, "192.168.1.3");
  for (const auto& d : list) EXPECT_NE(d.address, "192.168.1.2");

  log.Reset();
  EXPECT_TRUE(log.List().empty());
}

TEST(DeviceLogTest, IgnoresThisComputerAndMissingAddresses) {
  DeviceLog log;
  for (const char* a :
       {"", "127.0.0.1", "127.3.2.1", "::1", "[::1]", "LocalHost", "::ffff:127.0.0.1"}) {
    log.Observe(a, At(1));
  }
  EXPECT_TRUE(log.List().empty());
  log.Observe("fe80::1", At(1));
  EXPECT_EQ(log.List().size(), 1u);
}

}  // namespace
}  // namespace vantrell::app
