// Closing the main window lets the page save what it still holds first: the close is held
// back while window.__vantrell.beforeClose() runs in the view (the promise it answers is
// awaited), for at most `bound`; then the window closes as it would have. A page without
// that function, or one whose promise fails, closes at once.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>

namespace vantrell::desktop {

inline constexpr std::chrono::milliseconds kCloseFlushBound{1000};

// Connects the hold to `window`'s close request; `view` is the page shown in it.
void HoldCloseForPage(GtkWindow* window, WebKitWebView* view,
                      std::chrono::milliseconds bound = kCloseFlushBound);

}  // namespace vantrell::desktop
