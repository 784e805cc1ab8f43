#include "internal/desktop/close_flush.h"

#include <memory>
#include <utility>

namespace vantrell::desktop {
namespace {

constexpr const char* kBeforeClose = R"(
const page = window.__vantrell;
if (page && typeof page.beforeClose === 'function') await page.beforeClose();
return true;)";

// One flush in progress: ended by the page's answer or by the timer, whichever is first.
struct Flush {
  std::function<void()> done;
  guint timer = 0;
};
using FlushPtr = std::shared_ptr<Flush>;

void Settle(const FlushPtr& f) {
  if (!f->done) return;
  if (f->timer != 0) {
    g_source_remove(f->timer);
    f->timer = 0;
  }
  std::exchange(f->done, nullptr)();
}

// One window's close in progress. The window and the view are weak: they are nulled when
// they go, so an answer that comes late does nothing.
struct Closing {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::chrono::milliseconds bound;
  bool allowed = false;  // the next close request goes through
  bool waiting = false;

  ~Closing() {
    if (window != nullptr) {
      g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
    }
    if (view != nullptr) {
      g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
    }
  }
};
using ClosingPtr = std::shared_ptr<Closing>;

gboolean OnCloseRequest(GtkWindow*, gpointer data) {
  ClosingPtr& c = *static_cast<ClosingPtr*>(data);
  if (c->allowed || c->view == nullptr) return FALSE;
  if (c->waiting) return TRUE;
  c->waiting = true;
  FlushPage(c->view, c->bound, [c] {
    c->waiting = false;
    if (c->window == nullptr) return;
    c->allowed = true;
    gtk_window_close(c->window);
  });
  return TRUE;
}

}  // namespace

void FlushPage(WebKitWebView* view, std::chrono::milliseconds bound, std::function<void()> done) {
  auto f = std::make_shared<Flush>();
  f->done = std::move(done);
  f->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(bound.count()),
      [](gpointer p) -> gboolean {
        const FlushPtr& flush = *static_cast<FlushPtr*>(p);
        flush->timer = 0;  // this source ends by returning
        Settle(flush);
        return G_SOURCE_REMOVE;
      },
      new FlushPtr(f), [](gpointer p) { delete static_cast<FlushPtr*>(p); });
  webkit_web_view_call_async_javascript_function(
      view, kBeforeClose, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        std::unique_ptr<FlushPtr> held(static_cast<FlushPtr*>(p));
        GError* err = nullptr;
        JSCValue* v =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (v != nullptr) g_object_unref(v);
        if (err != nullptr) g_error_free(err);
        Settle(*held);
      },
      new FlushPtr(f));
}

void HoldCloseForPage(GtkWindow* window, WebKitWebView* view, std::chrono::milliseconds bound) {
  auto c = std::make_shared<Closing>();
  c->window = window;
  c->view = view;
  c->bound = bound;
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&c->window));
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&c->view));
  g_signal_connect_data(
      window, "close-request", G_CALLBACK(OnCloseRequest), new ClosingPtr(c),
      [](gpointer p, GClosure*) { delete static_cast<ClosingPtr*>(p); }, GConnectFlags(0));
}

}  // namespace vantrell::desktop
