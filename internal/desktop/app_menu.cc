#include "internal/desktop/app_menu.h"

#include "internal/base/json.h"

namespace vantrell::desktop {

CommandSender BroadcastCommands(api::Broadcaster& broadcaster) {
  return [&broadcaster](std::string_view name, std::string_view directory) {
    base::json::Object command;
    command.emplace("name", name);
    if (!directory.empty()) command.emplace("directory", directory);
    broadcaster.Emit("app:command", base::json::Value(std::move(command)));
  };
}

MenuContent FillMenu(const app::Runtime& runtime) {
  MenuContent content;
  auto current = runtime.Current();
  content.close_enabled = current.has_value();
  for (const app::RecentWorkspace& r : runtime.RecentWorkspaces()) {
    if (content.recent.size() == kMaxRecentItems) break;
    if (!r.available) continue;
    if (current && r.entry.directory == current->directory) continue;
    content.recent.push_back({r.entry.name, r.entry.directory});
  }
  return content;
}

AppMenu::AppMenu(const app::Runtime& runtime, CommandSender send)
    : runtime_(runtime), send_(std::move(send)) {}

MenuContent AppMenu::Build(Show show) {
  std::lock_guard lock(mu_);
  show_ = std::move(show);
  return FillMenu(runtime_);
}

void AppMenu::Refresh() {
  Show show;
  MenuContent content;
  {
    std::lock_guard lock(mu_);
    if (!show_) return;
    show = show_;
    content = FillMenu(runtime_);
  }
  show(std::move(content));
}

void AppMenu::Choose(std::string_view command, std::string_view directory) const {
  send_(command, command == kCommandOpenRecent ? directory : std::string_view());
}

}  // namespace vantrell::desktop
