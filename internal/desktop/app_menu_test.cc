#include "internal/desktop/app_menu.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/app/runtime_fixture.h"

namespace vantrell::desktop {
namespace {

class AppMenuTest : public app::testing::RuntimeTest {
 protected:
  std::string Create(std::string_view name) {
    auto ws = rt->CreateWorkspace(base::Context::Background(), Folder("parent"), name);
    EXPECT_TRUE(ws) << ws.error().Text();
    return ws ? ws->directory : "";
  }
};

class RecordingBroadcaster final : public api::Broadcaster {
 public:
  using Broadcaster::Emit;
  void Emit(std::string_view event, std::vector<base::json::Value> values) override {
    events.push_back(std::string(event) + " " +
                     base::json::Write(values.at(0), base::json::Indent::kNone));
  }
  std::vector<std::string> events;
};

TEST_F(AppMenuTest, WithoutWorkspacesCloseIsOffAndRecentHoldsNothing) {
  MenuContent c = FillMenu(*rt);
  EXPECT_FALSE(c.close_enabled);
  EXPECT_TRUE(c.recent.empty());
}

TEST_F(AppMenuTest, RecentSkipsTheOpenAndUnavailableFoldersAndStopsAtTen) {
  std::vector<std::string> folders;  // oldest first
  for (int i = 1; i <= 13; ++i) folders.push_back(Create("ws" + std::to_string(i)));
  // The newest-but-one lost its manifest: it is skipped like the open one.
  std::filesystem::remove_all(folders[11] + "/.vantrell");
  MenuContent c = FillMenu(*rt);
  EXPECT_TRUE(c.close_enabled);
  ASSERT_EQ(c.recent.size(), kMaxRecentItems);
  for (size_t i = 0; i < c.recent.size(); ++i) {
    EXPECT_EQ(c.recent[i].directory, folders[10 - i]);
    EXPECT_EQ(c.recent[i].label, "ws" + std::to_string(11 - i));
  }
}

TEST_F(AppMenuTest, RefreshShowsOnlyOnceBuiltAndFollowsTheOpenWorkspace) {
  RecordingBroadcaster b;
  AppMenu menu(*rt, BroadcastCommands(b));
  std::vector<MenuContent> shown;
  menu.Refresh();  // not built yet: nothing
  MenuContent first = menu.Build([&](MenuContent c) { shown.push_back(std::move(c)); });
  EXPECT_FALSE(first.close_enabled);
  EXPECT_TRUE(shown.empty());
  Create("one");
  menu.Refresh();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].close_enabled);
}

TEST_F(AppMenuTest, CommandsCarryTheFolderOnlyForOpenRecent) {
  RecordingBroadcaster b;
  AppMenu menu(*rt, BroadcastCommands(b));
  menu.Choose(kCommandCreate);
  menu.Choose(kCommandClose, "/ignored");
  menu.Choose(kCommandOpenRecent, "/home/u/api");
  EXPECT_EQ(b.events,
            (std::vector<std::string>{
                R"(app:command {"name":"workspace.create"})",
                R"(app:command {"name":"workspace.close"})",
                R"(app:command {"name":"workspace.open-recent","directory":"/home/u/api"})",
            }));
}

}  // namespace
}  // namespace vantrell::desktop
