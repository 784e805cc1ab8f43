#include "internal/desktop/gtk_menu.h"

#include <string>

#include "internal/desktop/weak.h"

namespace vantrell::desktop {

std::string MenuLabel(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

struct GtkMenu::State {
  GtkApplication* app = nullptr;
  AppMenu* menu = nullptr;
  GMenu* root = nullptr;
  GMenu* recent = nullptr;
  GSimpleAction* close = nullptr;
  Weak<GtkWindow> window;
  Weak<WebKitWebView> view;
  struct Command {
    State* state;
    std::string_view name;
  };
  Command commands[3];
};

namespace {

using State = GtkMenu::State;

struct CommandAction {
  const char* action;
  std::string_view command;
  const char* accel;
};
const CommandAction kCommands[] = {
    {"new-workspace", kCommandCreate, "<Control><Shift>n"},
    {"open-folder", kCommandOpen, "<Control>o"},
    {"close-workspace", kCommandClose, "<Control><Shift>w"},
};

struct EditAction {
  const char* action;
  const char* label;
  const char* command;
};
const EditAction kEdits[] = {
    {"undo", "Отменить", WEBKIT_EDITING_COMMAND_UNDO},
    {"redo", "Повторить", WEBKIT_EDITING_COMMAND_REDO},
    {"cut", "Вырезать", WEBKIT_EDITING_COMMAND_CUT},
    {"copy", "Копировать", WEBKIT_EDITING_COMMAND_COPY},
    {"paste", "Вставить", WEBKIT_EDITING_COMMAND_PASTE},
    {"select-all", "Выделить всё", WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

GSimpleAction* AddAction(GtkApplication* app, const char* name, const GVariantType* param,
                         GCallback activate, gpointer data) {
  GSimpleAction* a = g_simple_action_new(name, param);
  if (activate != nullptr) g_signal_connect(a, "activate", activate, data);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(a));
  g_object_unref(a);
  return a;
}

void Append(GMenu* menu, const char* label, const char* action) {
  GMenuItem* item = g_menu_item_new(label, action);
  g_menu_append_item(menu, item);
  g_object_unref(item);
}

void Fill(State& s, const MenuContent& content) {
  g_simple_action_set_enabled(s.close, content.close_enabled ? TRUE : FALSE);
  g_menu_remove_all(s.recent);
  for (const RecentItem& r : content.recent) {
    GMenuItem* item = g_menu_item_new(MenuLabel(r.label).c_str(), nullptr);
    g_menu_item_set_action_and_target_value(item, "app.open-recent",
                                            g_variant_new_string(r.directory.c_str()));
    g_menu_append_item(s.recent, item);
    g_object_unref(item);
  }
  if (content.recent.empty()) Append(s.recent, std::string(kNoRecent).c_str(), "app.no-recent");
}

}  // namespace

GtkMenu::GtkMenu(GtkApplication* app, AppMenu& menu, std::shared_ptr<MainQueue> queue)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.app = app;
  s.menu = &menu;
  size_t index = 0;
  for (const CommandAction& c : kCommands) {
    s.commands[index] = {&s, c.command};
    GSimpleAction* a =
        AddAction(app, c.action, nullptr, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                    auto* cmd = static_cast<State::Command*>(data);
                    cmd->state->menu->Choose(cmd->name);
                  }),
                  &s.commands[index++]);
    std::string detailed = std::string("app.") + c.action;
    const char* accels[] = {c.accel, nullptr};
    gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
    if (c.command == kCommandClose) s.close = a;
  }
  AddAction(app, "open-recent", G_VARIANT_TYPE_STRING,
            G_CALLBACK(+[](GSimpleAction*, GVariant* target, gpointer data) {
              static_cast<State*>(data)->menu->Choose(kCommandOpenRecent,
                                                      g_variant_get_string(target, nullptr));
            }),
            &s);
  g_simple_action_set_enabled(AddAction(app, "no-recent", nullptr, nullptr, nullptr), FALSE);
  for (const EditAction& e : kEdits) {
    AddAction(app, e.action, nullptr, G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer data) {
                auto* st = static_cast<State*>(data);
                const char* command =
                    static_cast<const char*>(g_object_get_data(G_OBJECT(a), "cmd"));
                if (st->view) webkit_web_view_execute_editing_command(st->view.get(), command);
              }),
              &s);
    GAction* added = g_action_map_lookup_action(G_ACTION_MAP(app), e.action);
    g_object_set_data(G_OBJECT(added), "cmd", const_cast<char*>(e.command));
  }
  AddAction(app, "fullscreen", nullptr, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
              auto* st = static_cast<State*>(data);
              GtkWindow* window = st->window.get();
              if (window == nullptr) return;
              if (gtk_window_is_fullscreen(window)) {
                gtk_window_unfullscreen(window);
              } else {
                gtk_window_fullscreen(window);
              }
            }),
            &s);
  const char* f11[] = {"F11", nullptr};
  gtk_application_set_accels_for_action(app, "app.fullscreen", f11);

  s.root = g_menu_new();
  GMenu* file = g_menu_new();
  GMenu* top = g_menu_new();
  Append(top, "Новое пространство…", "app.new-workspace");
  Append(top, "Открыть папку…", "app.open-folder");
  s.recent = g_menu_new();
  g_menu_append_submenu(top, "Открыть недавнее", G_MENU_MODEL(s.recent));
  g_menu_append_section(file, nullptr, G_MENU_MODEL(top));
  GMenu* bottom = g_menu_new();
  Append(bottom, "Закрыть пространство", "app.close-workspace");
  g_menu_append_section(file, nullptr, G_MENU_MODEL(bottom));
  g_menu_append_submenu(s.root, "Файл", G_MENU_MODEL(file));

  GMenu* edit = g_menu_new();
  GMenu* history = g_menu_new();
  GMenu* clipboard = g_menu_new();
  for (const EditAction& e : kEdits) {
    std::string detailed = std::string("app.") + e.action;
    bool is_history = std::string_view(e.action) == "undo" || std::string_view(e.action) == "redo";
    Append(is_history ? history : clipboard, e.label, detailed.c_str());
  }
  g_menu_append_section(edit, nullptr, G_MENU_MODEL(history));
  g_menu_append_section(edit, nullptr, G_MENU_MODEL(clipboard));
  g_menu_append_submenu(s.root, kEditMenu, G_MENU_MODEL(edit));

  GMenu* view = g_menu_new();
  Append(view, kFullScreen, "app.fullscreen");
  g_menu_append_submenu(s.root, "Вид", G_MENU_MODEL(view));
  for (GMenu* m : {file, top, bottom, edit, history, clipboard, view}) g_object_unref(m);

  std::weak_ptr<State> weak = state_;
  MenuContent first = menu.Build([weak, queue](MenuContent content) {
    queue->Post([weak, content = std::move(content)] {
      if (auto st = weak.lock()) Fill(*st, content);
    });
  });
  Fill(s, first);
  gtk_application_set_menubar(app, G_MENU_MODEL(s.root));
}

GtkMenu::~GtkMenu() {
  State& s = *state_;
  for (const EditAction& e : kEdits) g_action_map_remove_action(G_ACTION_MAP(s.app), e.action);
  for (const char* name : {"new-workspace", "open-folder", "close-workspace", "open-recent",
                           "no-recent", "fullscreen"}) {
    g_action_map_remove_action(G_ACTION_MAP(s.app), name);
  }
  g_object_unref(s.recent);
  g_object_unref(s.root);
}

void GtkMenu::SetWindow(GtkWindow* window, WebKitWebView* view) {
  state_->window.Set(window);
  state_->view.Set(view);
}

void GtkMenu::Show(const MenuContent& content) { Fill(*state_, content); }

}  // namespace vantrell::desktop
