// The application menu in GTK: a GMenu with application actions and accelerators
// ("CmdOrCtrl" is Control). GTK has no menu roles: the application and window menus are
// left out; the edit menu ("Правка": undo, redo, cut, copy, paste, select all on the web
// view) and the full-screen item of "Вид" are our own. Changed on the main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>

#include "internal/desktop/app_menu.h"
#include "internal/desktop/main_queue.h"

namespace vantrell::desktop {

// Menu labels of our own where GTK has no roles.
inline constexpr const char* kEditMenu = "Правка";
inline constexpr const char* kFullScreen = "Во весь экран";

class GtkMenu {
 public:
  // Builds the model and the actions on `app` and sets the menu bar (the menu's Build).
  GtkMenu(GtkApplication* app, AppMenu& menu, std::shared_ptr<MainQueue> queue);
  ~GtkMenu();
  GtkMenu(const GtkMenu&) = delete;
  GtkMenu& operator=(const GtkMenu&) = delete;

  // The window whose web view the edit items act on and which the full-screen item toggles.
  void SetWindow(GtkWindow* window, WebKitWebView* view);
  // Shows a content (main thread).
  void Show(const MenuContent& content);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A label shown as written: GTK reads "_" as a mnemonic mark.
std::string MenuLabel(std::string_view text);

}  // namespace vantrell::desktop
