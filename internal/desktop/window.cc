#include "internal/desktop/window.h"

#include <memory>

#include "internal/desktop/close_flush.h"

namespace vantrell::desktop {
namespace {

struct Hooks {
  std::function<void()> shown;
  std::function<void(const base::Error&)> failed;
};

}  // namespace

base::Result<MainWindow> OpenMainWindow(GtkApplication* app, const WebViewOptions& view_options,
                                        WebBridge& bridge, std::function<void()> shown,
                                        std::function<void(const base::Error&)> failed) {
  VT_ASSIGN_OR_RETURN(WebKitWebView * view, NewWebView(view_options));
  MainWindow w;
  w.view = view;
  w.window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(w.window, kWindowTitle);
  gtk_window_set_default_size(w.window, kWidth, kHeight);
  gtk_widget_set_size_request(GTK_WIDGET(w.window), kMinWidth, kMinHeight);
  gtk_window_set_resizable(w.window, TRUE);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(w.window), TRUE);
  gtk_window_set_child(w.window, GTK_WIDGET(view));

  auto* hooks = new Hooks{std::move(shown), std::move(failed)};
  g_object_set_data_full(G_OBJECT(w.window), "vantrell-hooks", hooks,
                         [](gpointer p) { delete static_cast<Hooks*>(p); });
  g_signal_connect(w.window, "map", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* h = static_cast<Hooks*>(p);
                     if (h->shown) std::exchange(h->shown, nullptr)();
                   }),
                   hooks);
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
        auto* h = static_cast<Hooks*>(p);
        if (h->failed) {
          h->failed(
              base::Errorf("процесс страницы завершился (причина {})", static_cast<int>(reason)));
        }
      }),
      hooks);
  g_signal_connect(
      view, "load-failed",
      G_CALLBACK(
          +[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* err, gpointer p) -> gboolean {
            auto* h = static_cast<Hooks*>(p);
            // A refused navigation is the policy at work, not a failure.
            if (h->failed &&
                !g_error_matches(err, WEBKIT_POLICY_ERROR,
                                 WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
              h->failed(base::Errorf("загрузить {}: {}", uri, err->message));
            }
            return FALSE;
          }),
      hooks);

  // Closing the window first lets the page save pending edits.
  HoldCloseForPage(w.window, view);
  bridge.Connect(view, webkit_web_view_get_user_content_manager(view), w.window);
  webkit_web_view_load_uri(view, kStartPage);
  gtk_window_present(w.window);
  return w;
}

}  // namespace vantrell::desktop
