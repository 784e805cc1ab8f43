// Closing the main window lets the page save what it still holds first: the close is held
// back while window.__vantrell.beforeClose() runs in the view (the promise it answers is
// awaited), for at most `bound`; then the window closes as it would have. A page without
// that function, or one whose promise fails, closes at once.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <functional>

namespace vantrell::desktop {

inline constexpr std::chrono::milliseconds kCloseFlushBound{1000};

// Asks the page shown in `view` to save its pending edits and runs `done` once on the main
// loop: when the page's promise settles (or fails, or the page has no such hook), or when
// `bound` has passed, whichever comes first.
void FlushPage(WebKitWebView* view, std::chrono::milliseconds bound, std::function<void()> done);

// Connects the hold to `window`'s close request; `view` is the page shown in it.
void HoldCloseForPage(GtkWindow* window, WebKitWebView* view,
                      std::chrono::milliseconds bound = kCloseFlushBound);

}  // namespace vantrell::desktop
