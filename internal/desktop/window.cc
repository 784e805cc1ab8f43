#include "internal/desktop/window.h"

#include <memory>
#include <string>
#include <string_view>

#include "internal/desktop/close_flush.h"
#include "internal/desktop/weak.h"

namespace vantrell::desktop {
namespace {

struct Hooks {
  std::function<void()> shown;
  std::function<void(const base::Error&)> failed;
  Weak<GtkWindow> window;
  Weak<GtkWidget> notice;  // the notice of a restarted page while it is shown
};

const char* TerminationCause(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "процесс страницы завершился сбоем";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "процессу страницы не хватило памяти";
    default:
      return "процесс страницы был остановлен";
  }
}

// One notice at a time, however often the page's process ends while it is shown.
void ShowRestartNotice(Hooks& h, WebKitWebProcessTerminationReason reason) {
  if (h.notice || !h.window) return;
  GtkWidget* dialog =
      gtk_message_dialog_new(h.window.get(), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                             GTK_BUTTONS_OK, "Страница приложения загружена заново");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog),
      "%s. Рабочее пространство осталось открытым, запись трафика и серверы не прерывались; "
      "правки, которые страница не успела сохранить, могли пропасть.",
      TerminationCause(reason));
  gtk_window_set_title(GTK_WINDOW(dialog), kRestartNoticeTitle);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_window_destroy), nullptr);
  h.notice.Set(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

// The page's process ended: the log hears why, the window shows the page again at the route
// it was on (the back end and its open workspace are untouched; the page brings back its
// editors' unsaved drafts itself) and the user is told once.
void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer p) {
  auto* h = static_cast<Hooks*>(p);
  if (h->failed) {
    h->failed(base::Errorf("процесс страницы завершился (причина {})", static_cast<int>(reason)));
  }
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ended on purpose
  if (h->window) gtk_window_set_title(h->window.get(), kWindowTitle);
  webkit_web_view_load_uri(view, ReloadAddress(webkit_web_view_get_uri(view)).c_str());
  ShowRestartNotice(*h, reason);
}

// The window's own background in the colour its page shows before it draws (the view's
// background), in place of the GTK theme's: the window is one shade from its first frame.
// The style lives as long as the window.
void PaintLikeThePage(GtkWindow* window, WebKitWebView* page) {
  GdkRGBA colour;
  webkit_web_view_get_background_color(page, &colour);
  char* rgb = gdk_rgba_to_string(&colour);
  const std::string css = std::string("window.vantrell-main { background-color: ") + rgb + "; }";
  g_free(rgb);
  GtkCssProvider* style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, css.c_str(), -1);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(style),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_widget_add_css_class(GTK_WIDGET(window), "vantrell-main");
  g_object_set_data_full(G_OBJECT(window), "vantrell-style", style, [](gpointer p) {
    auto* provider = GTK_STYLE_PROVIDER(p);
    if (GdkDisplay* d = gdk_display_get_default()) {
      gtk_style_context_remove_provider_for_display(d, provider);
    }
    g_object_unref(provider);
  });
}

}  // namespace

std::string ReloadAddress(const char* shown) {
  const std::string_view own = kStartPage;
  if (shown == nullptr) return std::string(own);
  const std::string_view uri = shown;
  if (!uri.starts_with(own)) return std::string(own);
  return std::string(uri);
}

base::Result<WebKitWebView*> StartPage(const WebViewOptions& view_options, WebBridge& bridge) {
  VT_ASSIGN_OR_RETURN(WebKitWebView * view, NewWebView(view_options));
  g_object_ref_sink(view);
  bridge.Connect(view, webkit_web_view_get_user_content_manager(view), nullptr);
  webkit_web_view_load_uri(view, kStartPage);
  return view;
}

base::Result<MainWindow> OpenMainWindow(GtkApplication* app, WebKitWebView* page,
                                        WebBridge& bridge, std::function<void()> shown,
                                        std::function<void(const base::Error&)> failed) {
  MainWindow w;
  w.view = page;
  w.window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(w.window, kWindowTitle);
  gtk_window_set_default_size(w.window, kWidth, kHeight);
  gtk_widget_set_size_request(GTK_WIDGET(w.window), kMinWidth, kMinHeight);
  gtk_window_set_resizable(w.window, TRUE);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(w.window), TRUE);
  gtk_window_set_child(w.window, GTK_WIDGET(page));
  PaintLikeThePage(w.window, page);

  auto* hooks = new Hooks{std::move(shown), std::move(failed)};
  g_object_set_data_full(G_OBJECT(w.window), "vantrell-hooks", hooks,
                         [](gpointer p) { delete static_cast<Hooks*>(p); });
  g_signal_connect(w.window, "map", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* h = static_cast<Hooks*>(p);
                     if (h->shown) std::exchange(h->shown, nullptr)();
                   }),
                   hooks);
  hooks->window.Set(w.window);
  g_signal_connect(page, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), hooks);
  g_signal_connect(
      page, "load-failed",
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
  HoldCloseForPage(w.window, page);
  bridge.SetWindow(w.window);
  gtk_window_present(w.window);
  return w;
}

base::Result<MainWindow> OpenMainWindow(GtkApplication* app, const WebViewOptions& view_options,
                                        WebBridge& bridge, std::function<void()> shown,
                                        std::function<void(const base::Error&)> failed) {
  VT_ASSIGN_OR_RETURN(WebKitWebView * page, StartPage(view_options, bridge));
  auto opened = OpenMainWindow(app, page, bridge, std::move(shown), std::move(failed));
  g_object_unref(page);  // the window holds it now
  return opened;
}

}  // namespace vantrell::desktop
