#include "internal/requester/dynamic.h"

#include <gtest/gtest.h>

#include <set>

#include "internal/base/time.h"
#include "internal/domain/apiclient/environment.h"

namespace vantrell::requester {
namespace {

TEST(Dynamic, FreshValuesForTheFourNames) {
  domain::apiclient::Resolver r({}, Dynamic);
  auto two = r.Resolve("{{$uuid}}/{{$uuid}}");
  ASSERT_EQ(two.text.size(), 73u);
  EXPECT_NE(two.text.substr(0, 36), two.text.substr(37));
  EXPECT_TRUE(two.missing.empty());
  EXPECT_EQ(r.Resolve("{{$nope}}").missing, std::vector<std::string>{"$nope"});

  int64_t now = base::Time::Now().Unix();
  int64_t stamp = std::stoll(*Dynamic("$timestamp"));
  EXPECT_LE(std::abs(stamp - now), 5);
  auto iso = base::ParseRfc3339(*Dynamic("$isoTimestamp"));
  ASSERT_TRUE(iso);
  EXPECT_EQ(Dynamic("$isoTimestamp")->find('.'), std::string::npos);  // whole seconds

  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    int v = std::stoi(*Dynamic("$randomInt"));
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 999);
    seen.insert(v);
  }
  EXPECT_GT(seen.size(), 500u);
}

}  // namespace
}  // namespace vantrell::requester
