// Redirect targets and the headers that follow them.
#include "internal/requester/redirect.h"

#include <gtest/gtest.h>

namespace vantrell::requester {
namespace {

TEST(Redirect, LocationsResolveAgainstTheHopThatAnswered) {
  auto from = base::ParseUrl("https://api.test:8443/a/b?q=1");
  ASSERT_TRUE(from.has_value());
  struct Case {
    std::string location;
    std::string want;  // the target, or the error
  } cases[] = {
      {"http://other.test/x", "http://other.test/x"},
      {"//cdn.test/y", "https://cdn.test/y"},
      {"/root?z=2", "https://api.test:8443/root?z=2"},
      {"c d", "https://api.test:8443/a/c%20d"},
      {"?only", "https://api.test:8443/a/b?only"},
      {"/p#frag", "https://api.test:8443/p"},
      {"ftp://h/", "поддерживаются только адреса http и https, получено \"ftp\""},
      {"http:///nohost", "в адресе \"http:///nohost\" не указан узел"},
      {"http://h/%zz",
       "адрес \"http://h/%zz\" записан неверно: недопустимая "
       "escape-последовательность \"%zz\""},
  };
  for (const auto& c : cases) {
    auto got = ResolveLocation(*from, c.location);
    EXPECT_EQ(got ? got->String() : got.error().Text(), c.want) << c.location;
  }
}

TEST(Redirect, MethodBodyAndHeadersOfTheNextHop) {
  auto from = base::ParseUrl("https://api.test/a");
  auto sub = base::ParseUrl("http://eu.API.test/b");
  auto foreign = base::ParseUrl("https://evil.test/c");
  domain::traffic::Header original = {{"Authorization", {"Bearer t"}},
                                      {"Host", {"virtual"}},
                                      {"X-Key", {"k"}},
                                      {"Content-Type", {"application/x-www-form-urlencoded"}}};
  NextHop current{*from, "POST", "body", original};
  NextHop to_sub = FollowRedirect(302, *from, *from, *sub, false, current, original, {"X-Key"});
  EXPECT_EQ(to_sub.method, "GET");
  EXPECT_EQ(to_sub.body, "");
  EXPECT_TRUE(to_sub.headers.contains("Authorization"));
  EXPECT_FALSE(to_sub.headers.contains("Host"));          // an absolute target drops the override
  EXPECT_FALSE(to_sub.headers.contains("Referer"));       // none is made up
  EXPECT_FALSE(to_sub.headers.contains("Content-Type"));  // a GET without body has no type

  NextHop away = FollowRedirect(307, *from, *from, *foreign, true, current, original,
                                {"Authorization", "X-Key"});
  EXPECT_EQ(away.method, "POST");
  EXPECT_EQ(away.body, "body");
  EXPECT_FALSE(away.headers.contains("Authorization"));
  EXPECT_FALSE(away.headers.contains("X-Key"));
  EXPECT_EQ(away.headers.Get("Host"), "virtual");
  EXPECT_FALSE(away.headers.contains("Referer"));
  EXPECT_EQ(away.headers.Get("Content-Type"), "application/x-www-form-urlencoded");

  // The user's own Referer goes along unchanged.
  original["Referer"] = {"https://from.user/"};
  NextHop kept = FollowRedirect(302, *from, *from, *foreign, false, current, original, {});
  EXPECT_EQ(kept.headers.Get("Referer"), "https://from.user/");
}

}  // namespace
}  // namespace vantrell::requester
