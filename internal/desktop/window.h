// The main window: "Vantrell", 1440 x 900 (at least 1024 x 640), the menu bar, and the web
// view showing the front end with the bridge connected to it.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>

#include "internal/base/error.h"
#include "internal/desktop/web_bridge.h"
#include "internal/desktop/web_view.h"

namespace vantrell::desktop {

inline constexpr const char* kWindowTitle = "Vantrell";
inline constexpr const char* kRestartNoticeTitle = "Страница перезапущена — Vantrell";
inline constexpr int kWidth = 1440, kHeight = 900, kMinWidth = 1024, kMinHeight = 640;

// Where the page comes back after its process ended: the address it was showing (its route
// is the part after "#"), as long as it is the application's own page; else the start page.
std::string ReloadAddress(const char* shown);

struct MainWindow {
  GtkWindow* window = nullptr;  // owned by GTK (destroyed with gtk_window_destroy)
  WebKitWebView* view = nullptr;
};

// The page ahead of its window: the view made, `bridge` connected to it and the start page
// loading, so that WebKit's processes start and the page loads while the rest of the program
// starts. The caller holds the returned reference until a window has taken the view (or
// drops it with g_object_unref).
base::Result<WebKitWebView*> StartPage(const WebViewOptions& view_options, WebBridge& bridge);

// Opens the window on `app` around `page` (a view from StartPage; the window takes a
// reference of its own) and gives `bridge` the window. `shown` runs on the main loop once the
// window is on screen; `failed` gets what the shell reports as an error (a web process that
// ended, a page that did not load). A page whose process ended is loaded again, with a notice
// to the user.
base::Result<MainWindow> OpenMainWindow(GtkApplication* app, WebKitWebView* page,
                                        WebBridge& bridge, std::function<void()> shown,
                                        std::function<void(const base::Error&)> failed);

// Both steps at once: the page started, then its window opened.
base::Result<MainWindow> OpenMainWindow(GtkApplication* app, const WebViewOptions& view_options,
                                        WebBridge& bridge, std::function<void()> shown,
                                        std::function<void(const base::Error&)> failed);

}  // namespace vantrell::desktop
