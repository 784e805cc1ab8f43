// The page's side of the front-end bridge inside the WebKit view. The page posts each
// message of internal/api/protocol.h as text to the script-message handler "vantrell"; a
// call's reply message is the handler's reply, and events are handed to
// window.__vantrell.receive(text). Calls run on the call pool, never on the main loop;
// their replies and the events leave through the main queue, in order.
//
// Messages are taken only while the view's main frame shows the app's own origin; the
// navigation policy keeps every frame of any other origin out of the view.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/api/broadcaster.h"
#include "internal/api/call_pool.h"
#include "internal/api/calls.h"
#include "internal/api/dispatch.h"
#include "internal/desktop/main_queue.h"

namespace vantrell::desktop {

inline constexpr const char* kHandlerName = "vantrell";

class WebBridge {
 public:
  // `origin` is the app's origin ("vantrell://app").
  WebBridge(const api::Dispatcher& dispatcher, api::CallPool& pool,
            std::shared_ptr<MainQueue> queue, std::string origin);
  ~WebBridge();  // Stop
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  // Where events go; until Connect they are dropped.
  std::shared_ptr<api::EventSink> Events() const { return events_; }
  // Takes the page's messages of `view` (whose content manager is `manager`); "title" renames
  // `window` (none yet: the one SetWindow gives), "clipboard" writes the view's clipboard. On
  // the main thread, once.
  void Connect(WebKitWebView* view, WebKitUserContentManager* manager, GtkWindow* window);
  // The window that the page's title renames, and the last title the page asked for before
  // it had one. On the main thread.
  void SetWindow(GtkWindow* window);
  // Stops taking messages, cancels the running calls and lets go of their replies. On the
  // main thread; the caller then drains the call pool.
  void Stop();
  // Replies still owed to the page (main thread; for tests).
  size_t owed() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<api::EventSink> events_;
  std::unique_ptr<api::Calls> calls_;
};

// Whether `uri` lies at `origin` ("scheme://host", compared as written, the path after it).
bool AtOrigin(std::string_view uri, std::string_view origin);

}  // namespace vantrell::desktop
