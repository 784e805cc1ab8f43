#include "internal/domain/workspace/recent.h"

#include <gtest/gtest.h>

namespace vantrell::domain::workspace {
namespace {

base::Time At(int64_t sec) { return base::Time::FromUnix(sec, 0, 3 * 3600); }

std::vector<std::string> Dirs(const std::vector<Recent>& list) {
  std::vector<std::string> out;
  for (const Recent& r : list) out.push_back(r.directory);
  return out;
}

TEST(WorkspaceRecentRulesTest, RememberMovesToFrontAndCaps) {
  std::vector<Recent> list = {{"/w/a", "A", At(1)}, {"/w/b", "B", At(2)}, {"/w/c", "C", At(3)}};
  const std::vector<Recent> before = list;

  // Written with a trailing separator and a "." element, it is the same folder.
  auto moved = Remember(list, "/w/./b/", "B2", At(10));
  EXPECT_EQ(list, before);
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved[0], (Recent{"/w/b", "B2", At(10)}));
  EXPECT_EQ(Dirs(moved), (std::vector<std::string>{"/w/b", "/w/a", "/w/c"}));

  std::vector<Recent> many;
  for (int i = 0; i < 25; ++i) many.push_back({fmt::format("/w/{}", i), "n", At(i)});
  auto capped = Remember(many, "/w/new", "N", At(100));
  ASSERT_EQ(capped.size(), 20u);
  EXPECT_EQ(capped[0].directory, "/w/new");
  EXPECT_EQ(capped[19].directory, "/w/18");

  std::vector<Recent> full(many.begin(), many.begin() + 20);
  auto again = Remember(full, "/w/5", "five", At(200));
  ASSERT_EQ(again.size(), 20u);
  EXPECT_EQ(again[0].directory, "/w/5");
  EXPECT_EQ(again[19].directory, "/w/19");
}

TEST(WorkspaceRecentRulesTest, ForgetAndRename) {
  std::vector<Recent> list = {{"/w/a", "A", At(1)}, {"/w/b/", "B", At(2)}, {"/w/c", "C", At(3)}};
  EXPECT_EQ(Dirs(Forget(list, "/w/b")), (std::vector<std::string>{"/w/a", "/w/c"}));
  EXPECT_EQ(Forget(list, "/w/zzz"), list);

  auto renamed = Rename(list, "/w//b/.", "Бэ");
  ASSERT_EQ(renamed.size(), 3u);
  EXPECT_EQ(renamed[1], (Recent{"/w/b/", "Бэ", At(2)}));
  EXPECT_EQ(renamed[0], list[0]);
  EXPECT_EQ(list[1].name, "B");
  EXPECT_EQ(Rename(list, "/w/zzz", "x"), list);
}

}  // namespace
}  // namespace vantrell::domain::workspace
