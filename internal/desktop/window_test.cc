#include "internal/desktop/window.h"

#include <gtest/gtest.h>

namespace vantrell::desktop {
namespace {

// The page comes back at its route; an address that is not the application's own page, or
// none at all, gives the start page.
TEST(WindowTest, ReloadAddressKeepsTheRouteOfTheOwnPageOnly) {
  struct Case {
    const char* shown;
    std::string want;
  } cases[] = {
      {nullptr, kStartPage},
      {"", kStartPage},
      {"vantrell://app/", "vantrell://app/"},
      {"vantrell://app/#/mocks", "vantrell://app/#/mocks"},
      {"vantrell://app/index.html#/api-client?tab=3", "vantrell://app/index.html#/api-client?tab=3"},
      {"vantrell://apps/#/mocks", kStartPage},
      {"vantrell://app", kStartPage},
      {"https://example.com/#/mocks", kStartPage},
      {"about:blank", kStartPage},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReloadAddress(c.shown), c.want) << (c.shown ? c.shown : "(null)");
  }
}

}  // namespace
}  // namespace vantrell::desktop
