// The application menu's content that follows the runtime: whether "Закрыть пространство"
// can be chosen and the items of "Открыть недавнее". Filled on the thread that asks (the
// workspace service's, from any task) under the menu's mutex; the shell then shows the
// result on its own thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/broadcaster.h"
#include "internal/app/runtime.h"

namespace vantrell::desktop {

// Menu commands as the page receives them in "app:command".
inline constexpr std::string_view kCommandCreate = "workspace.create";
inline constexpr std::string_view kCommandOpen = "workspace.open";
inline constexpr std::string_view kCommandOpenRecent = "workspace.open-recent";
inline constexpr std::string_view kCommandClose = "workspace.close";

inline constexpr std::string_view kNoRecent = "Нет недавних пространств";
inline constexpr size_t kMaxRecentItems = 10;

// Sends (name, folder) to the page as "app:command" {"name", "directory"}.
using CommandSender = std::function<void(std::string_view name, std::string_view directory)>;
// A command sender over the broadcaster; "directory" is left out when empty.
CommandSender BroadcastCommands(api::Broadcaster& broadcaster);

struct RecentItem {
  std::string label;
  std::string directory;
};

struct MenuContent {
  bool close_enabled = false;
  std::vector<RecentItem> recent;  // empty: the one disabled item kNoRecent
};

// The content for the runtime's open workspace and recent list.
MenuContent FillMenu(const app::Runtime& runtime);

class AppMenu {
 public:
  // `show` puts a content into the shell's menu (on the shell's thread, at its pace).
  using Show = std::function<void(MenuContent)>;

  AppMenu(const app::Runtime& runtime, CommandSender send);

  // Marks the menu built and gives its first content.
  MenuContent Build(Show show);
  // Refills and has the shell show it; nothing before Build.
  void Refresh();
  // A chosen item.
  void Choose(std::string_view command, std::string_view directory = {}) const;

 private:
  const app::Runtime& runtime_;
  CommandSender send_;
  std::mutex mu_;
  Show show_;
};

}  // namespace vantrell::desktop
