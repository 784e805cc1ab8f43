#include "internal/domain/mocks/breakpoint.h"

#include <gtest/gtest.h>

namespace vantrell::domain::mocks {
namespace {

Breakpoint Bp(std::string id, std::string path, bool request, bool response,
              std::string method = "", std::string host = "") {
  Breakpoint b;
  b.id = BreakpointID(std::move(id));
  b.enabled = true;
  b.match = Match{std::move(method), std::move(host), std::move(path)};
  b.request = request;
  b.response = response;
  return b;
}

TEST(MocksBreakpointRule, NormalizeCleansOnlyTheMatch) {
  Breakpoint b = Bp(" id ", "  /api  ", true, false, " get ", " [Example.COM]:8080. ");
  b.match.host = " [Example.COM.]:8080 ";
  const Breakpoint n = b.Normalize();
  EXPECT_EQ(n.id.String(), " id ");
  EXPECT_EQ(n.match, (Match{"GET", "example.com", "/api"}));
  EXPECT_TRUE(n.enabled);
  EXPECT_TRUE(n.request);
  EXPECT_FALSE(n.response);
  EXPECT_EQ(b.AsRule().name, "точка останова");
  EXPECT_EQ(b.AsRule().response.status, 200);
}

TEST(MocksBreakpointRule, Validate) {
  struct Case {
    Breakpoint b;
    const base::Error* want;
  };
  const std::vector<Case> cases = {
      {Bp("a", "/x", false, false), &ErrBreakpointStage},
      {Bp("a", "x", false, false), &ErrBreakpointStage},  // the stage comes first
      {Bp("a", "/x", true, false), nullptr},
      {Bp("a", "/x", false, true), nullptr},
      {Bp("a", "/x", true, true, "PROPFIND"), &ErrMockMethodInvalid},
      {Bp("a", "/x", true, true, "get"), &ErrMockMethodInvalid},
      {Bp("a", "x", true, true), &ErrMockPathInvalid},
      {Bp("a", "/a b", true, true), &ErrMockPathInvalid},
      {Bp("a", "/x", true, true, "", "not a host!!"), nullptr},
      {Bp("", "/x", true, true), nullptr},  // the identifier is the reader's and saver's job
  };
  for (const Case& c : cases) {
    const base::Status st = c.b.Validate();
    if (c.want == nullptr) {
      EXPECT_TRUE(st.has_value()) << c.b.match.path << ": " << st.error().Text();
    } else {
      ASSERT_FALSE(st.has_value()) << c.b.match.path;
      EXPECT_TRUE(st.error().SameAs(*c.want)) << st.error().Text();
    }
  }
  EXPECT_EQ(ErrBreakpointStage.Text(),
            "точка останова должна срабатывать на запросе, ответе или на обоих");
}

TEST(MocksBreakpointRule, MatchesAsMockRule) {
  Breakpoint b = Bp("a", "/api/**", true, false, "GET", "example.com");
  EXPECT_TRUE(b.Matches("get", "EXAMPLE.com:443", "/api"));
  EXPECT_TRUE(b.Matches("GET", "example.com", "/api/v1/users"));
  EXPECT_FALSE(b.Matches("POST", "example.com", "/api"));
  b.enabled = false;
  EXPECT_FALSE(b.Matches("GET", "example.com", "/api"));
  Breakpoint star = Bp("b", "/api/*", true, false);
  EXPECT_TRUE(star.Matches("GET", "h", "/api/v1"));
  EXPECT_FALSE(star.Matches("GET", "h", "/api"));
  EXPECT_FALSE(star.Matches("GET", "h", "/api/v1/users"));
  EXPECT_FALSE(Bp("c", "/API", true, false).Matches("GET", "h", "/api"));
}

TEST(MocksBreakpointSet, StagesAreTheUnionUnderTheMasterSwitch) {
  Breakpoints set;
  EXPECT_TRUE(set.enabled);  // the defaults: on, no rules
  set.rules = {Bp("req", "/api/**", true, false), Bp("resp", "/api/users", false, true),
               Bp("other", "/other", true, true)};
  Breakpoint off = Bp("off", "/**", true, true);
  off.enabled = false;
  set.rules.push_back(off);
  EXPECT_EQ(set.Stages("GET", "h", "/api/users"), (PauseStages{true, true}));
  EXPECT_EQ(set.Stages("GET", "h", "/api/x"), (PauseStages{true, false}));
  EXPECT_EQ(set.Stages("GET", "h", "/nothing"), (PauseStages{false, false}));
  set.enabled = false;
  EXPECT_EQ(set.Stages("GET", "h", "/api/users"), (PauseStages{false, false}));
}

TEST(MocksBreakpointSet, WithAndWithout) {
  Breakpoints set{
      false, {Bp("a", "/a", true, false), Bp("b", "/b", true, false), Bp("a", "/a2", true, false)}};
  const Breakpoints replaced = set.With(Bp("a", "/new", false, true));
  ASSERT_EQ(replaced.rules.size(), 3u);
  EXPECT_FALSE(replaced.enabled);
  EXPECT_EQ(replaced.rules[0].match.path, "/new");
  EXPECT_EQ(replaced.rules[1].match.path, "/b");
  EXPECT_EQ(replaced.rules[2].match.path, "/new");
  EXPECT_EQ(set.rules[0].match.path, "/a");  // the set itself is unchanged

  const Breakpoints appended = set.With(Bp("c", "/c", true, false));
  ASSERT_EQ(appended.rules.size(), 4u);
  EXPECT_EQ(appended.rules[3].id.String(), "c");

  auto without = set.Without(BreakpointID("a"));
  ASSERT_TRUE(without.has_value());
  ASSERT_EQ(without->rules.size(), 1u);
  EXPECT_EQ(without->rules[0].id.String(), "b");
  EXPECT_FALSE(without->enabled);

  auto missing = set.Without(BreakpointID("zzz"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), ErrBreakpointNotFound));
  EXPECT_EQ(missing.error().Text(), "точка останова не найдена");
  EXPECT_EQ(set.rules.size(), 3u);
}

}  // namespace
}  // namespace vantrell::domain::mocks
