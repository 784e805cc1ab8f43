#include "internal/desktop/run.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "internal/api/backend.h"
#include "internal/api/call_pool.h"
#include "internal/app/monitoring.h"
#include "internal/app/updates.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/desktop/app_menu.h"
#include "internal/desktop/dbus_notifications.h"
#include "internal/desktop/gtk_dialogs.h"
#include "internal/desktop/gtk_menu.h"
#include "internal/desktop/main_queue.h"
#include "internal/desktop/notifier.h"
#include "internal/desktop/signal_quit.h"
#include "internal/desktop/weak.h"
#include "internal/desktop/web_bridge.h"
#include "internal/desktop/window.h"
#include "internal/version/version.h"

namespace vantrell::desktop {
namespace {

namespace logging = platform::logging;

// The shell's own records (GLib, GTK, WebKit) at warning and above go to the program's log.
std::mutex g_log_mu;
std::shared_ptr<logging::Logger> g_shell_log;

GLogWriterOutput WriteShellRecord(GLogLevelFlags level, const GLogField* fields, gsize n,
                                  gpointer) {
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) == 0) {
    return G_LOG_WRITER_HANDLED;
  }
  std::shared_ptr<logging::Logger> log;
  {
    std::lock_guard lock(g_log_mu);
    log = g_shell_log;
  }
  if (!log) return g_log_writer_default(level, fields, n, nullptr);
  std::string message, domain;
  for (gsize i = 0; i < n; ++i) {
    std::string_view key = fields[i].key;
    if (fields[i].length >= 0) continue;  // only text fields
    const char* value = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") message = value;
    if (key == "GLIB_DOMAIN") domain = value;
  }
  if ((level & G_LOG_LEVEL_WARNING) != 0) {
    log->Warn(message, {{"domain", domain}});
  } else {
    log->Error(message, {{"domain", domain}});
  }
  return G_LOG_WRITER_HANDLED;
}

void RouteShellRecords(std::shared_ptr<logging::Logger> log) {
  static std::once_flag once;
  {
    std::lock_guard lock(g_log_mu);
    g_shell_log = std::move(log);
  }
  std::call_once(once, [] { g_log_set_writer_func(WriteShellRecord, nullptr, nullptr); });
}

void PrintShutdownError(const base::Status& closed) {
  if (!closed) {
    std::fprintf(stderr, "Vantrell: ошибка при завершении: %s\n", closed.error().Text().c_str());
  }
}

// Everything the running shell holds, torn down by the shutdown hook.
struct Shell {
  const base::Context* ctx = nullptr;
  bool dev = false;
  FileTable frontend;
  api::Backend* backend = nullptr;
  api::DesktopBroadcaster broadcaster;
  api::DesktopFileSaver saver;
  std::unique_ptr<api::DesktopShell> shell_bridge = std::make_unique<api::DesktopShell>();
  std::shared_ptr<MainQueue> queue = MainQueue::New();
  std::unique_ptr<AppMenu> menu;
  api::CallPool pool;
  std::unique_ptr<WebBridge> bridge;
  std::shared_ptr<GtkDialogs> dialogs;
  std::unique_ptr<GtkMenu> gtk_menu;
  std::unique_ptr<SystemNotifier> notifier;
  GtkApplication* app = nullptr;
  // The window and its view while they live: closing the window frees both.
  Weak<GtkWindow> window;
  Weak<WebKitWebView> page;
  bool shut_down = false;
  std::optional<base::Error> failure;  // a start step on the main loop that failed

  logging::Logger& log() const { return *backend->runtime().Logger(); }
};

// Whether the window is drawn dark: the setting, or for "system" what GTK was told by the
// desktop (its dark preference or a dark theme). GTK hears the answer too, so that its own
// parts (the menu bar) match the page.
bool PreferDark(std::string_view appearance) {
  GtkSettings* gtk = gtk_settings_get_default();
  if (gtk == nullptr) return appearance == config::kAppearanceDark;
  bool dark = appearance == config::kAppearanceDark;
  if (appearance != config::kAppearanceDark && appearance != config::kAppearanceLight) {
    gboolean prefer = FALSE;
    char* theme = nullptr;
    g_object_get(gtk, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &theme,
                 nullptr);
    const std::string name = base::AsciiLower(theme == nullptr ? "" : theme);
    g_free(theme);
    dark = prefer || name.find("dark") != std::string::npos;
  }
  g_object_set(gtk, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  return dark;
}

void Startup(GApplication*, gpointer data) {
  // Step 9: the application menu.
  auto* s = static_cast<Shell*>(data);
  s->gtk_menu = std::make_unique<GtkMenu>(s->app, *s->menu, s->queue);
}

void Activate(GApplication*, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  if (s->window) {
    gtk_window_present(s->window.get());
    return;
  }
  app::Runtime& rt = s->backend->runtime();
  // Step 10: the bridges reach the page, the dialogs and the browser from here on.
  s->dialogs = std::make_shared<GtkDialogs>(s->queue);
  s->broadcaster.Attach(s->bridge->Events());
  s->shell_bridge->Attach(s->dialogs, std::make_shared<SystemBrowser>());
  s->saver.Attach(s->dialogs);
  // Step 11: the main window.
  WebViewOptions view;
  view.assets = Assets(s->frontend);
  view.dev = s->dev;
  view.dark = PreferDark(rt.Config().Current().appearance);
  view.data_dir = rt.Paths().Data + "/webkit";
  view.cache_dir = rt.Paths().Cache + "/webkit";
  api::DesktopShell* links = s->shell_bridge.get();
  view.open_link = [links, &rt](std::string_view link) {
    if (auto opened = links->OpenURL(link); !opened) {
      rt.Logger()->Warn("ошибка приложения", {{"error", opened.error()}});
    }
  };
  app::UpdateController* updates = &rt.Updates();
  auto opened = OpenMainWindow(
      s->app, view, *s->bridge, [updates] { updates->MarkStarted(); },
      [log = rt.Logger()](const base::Error& err) {
        log->Error("ошибка приложения", {{"error", err}});
      });
  if (!opened) {
    s->failure = opened.error();
    g_application_quit(G_APPLICATION(s->app));
    return;
  }
  s->window.Set(opened->window);
  s->page.Set(opened->view);
  s->dialogs->SetParent(opened->window);
  s->gtk_menu->SetWindow(opened->window, opened->view);
  // Step 12: monitoring's alerts as system notifications.
  s->notifier = std::make_unique<SystemNotifier>(rt.Logger(), NewDbusNotifications());
  SystemNotifier* notifier = s->notifier.get();
  rt.Monitoring().SetNotifier([notifier](std::string title, std::string body) {
    notifier->Notify(std::move(title), std::move(body));
  });
  // Step 13: the update controller may quit the application from its own task.
  std::weak_ptr<MainQueue> queue = s->queue;
  GtkApplication* app = s->app;
  rt.Updates().SetQuit([queue, app] {
    if (auto q = queue.lock()) q->Post([app] { g_application_quit(G_APPLICATION(app)); });
  });
  rt.Updates().Start();
}

void Shutdown(GApplication*, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  if (s->shut_down) return;
  s->shut_down = true;
  s->log().Info("приложение завершается");
  // No call may wait for the main loop any more: dialogs answer "cancelled", the page's
  // calls are cancelled, then the pool is drained before the runtime closes.
  if (s->dialogs) s->dialogs->Close();
  if (s->bridge) s->bridge->Stop();
  if (s->notifier) s->notifier->Close();
  s->pool.Shutdown();
  s->queue->Close();
  PrintShutdownError(s->backend->Close(*s->ctx));
}

}  // namespace

base::Status Run(const base::Context& ctx, FileTable frontend, bool dev, long long wait_pid) {
  // Step 1: a previous version hands over to this one.
  if (wait_pid > 0 && wait_pid <= INT32_MAX) {
    (void)base::WaitForExit(ctx, static_cast<int>(wait_pid));
  }
  // Steps 2 and 3: the back end and the update recovery.
  api::BackendOptions options;
  options.dev = dev;
  app::UpdatesOptions updates;
  updates.feed_address = std::string(version::kFeedAddress);
  updates.feed_keys = app::SplitKeys(version::kFeedKeys);
  options.runtime.controllers.updates = app::UpdatesFactory(std::move(updates));
  VT_ASSIGN_OR_RETURN(std::unique_ptr<api::Backend> backend,
                      api::Backend::Bootstrap(std::move(options)));
  if (backend->recovery() == app::Recovery::kRestarted) {
    PrintShutdownError(backend->Close(ctx));
    return base::Ok();
  }
  app::Runtime& rt = backend->runtime();
  auto s = std::make_unique<Shell>();
  s->ctx = &ctx;
  s->dev = dev;
  s->frontend = frontend;
  s->backend = backend.get();
  // From here a signal quits as closing the window does, the page saving first; it takes
  // effect once the loop runs.
  Shell* shell = s.get();
  auto signals = std::make_unique<SignalQuit>([shell] { return shell->page.get(); },
                                              [shell] {
                                                if (shell->app != nullptr) {
                                                  g_application_quit(G_APPLICATION(shell->app));
                                                }
                                              });
  auto remove_signals = [&signals] { signals.reset(); };
  // Steps 4 to 7: the bridges (created with the shell), the last workspace, the menu model
  // and the services.
  s->menu = std::make_unique<AppMenu>(rt, BroadcastCommands(s->broadcaster));
  AppMenu* menu = s->menu.get();
  if (auto wired =
          backend->Wire({s->broadcaster, *s->shell_bridge, s->saver, [menu] { menu->Refresh(); }});
      !wired) {
    remove_signals();
    PrintShutdownError(backend->Close(ctx));
    return wired;
  }
  s->bridge = std::make_unique<WebBridge>(backend->dispatcher(), s->pool, s->queue, kOrigin);

  // Step 8: the application. Without a display the event loop cannot run.
  RouteShellRecords(rt.Logger());
  g_set_prgname(kDesktopId);  // before the display opens: the window's class comes from it
  if (!gtk_init_check()) {
    remove_signals();
    PrintShutdownError(backend->Close(ctx));
    return base::Fail(
        base::Wrap("запустить приложение", base::Error::New("не удалось подключиться к дисплею")));
  }
  g_set_application_name(kAppName);
  s->app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(s->app, "startup", G_CALLBACK(Startup), s.get());
  g_signal_connect(s->app, "activate", G_CALLBACK(Activate), s.get());
  g_signal_connect(s->app, "shutdown", G_CALLBACK(Shutdown), s.get());

  // Steps 9 to 14: menu, bridges, window, notifier and updates in the handlers; then the loop.
  int status = g_application_run(G_APPLICATION(s->app), 0, nullptr);
  remove_signals();
  Shutdown(nullptr, s.get());  // when the loop ended without the hook
  base::Status result = base::Ok();
  if (s->failure) {
    result = base::Fail(base::Wrap("запустить приложение", *s->failure));
  } else if (status != 0) {
    result = base::Fail(base::Wrap("запустить приложение",
                                   base::Errorf("цикл событий завершился с кодом {}", status)));
  }
  // Step 15: the runtime closes once; this gives the hook's result again.
  auto closed = backend->Close(ctx);
  if (result) PrintShutdownError(closed);
  // A window closed by the user is gone already; only one still open is destroyed here.
  s->page.Reset();
  if (GtkWindow* window = s->window.get()) {
    s->window.Reset();
    gtk_window_destroy(window);
  }
  s->gtk_menu.reset();
  g_object_unref(s->app);
  s->app = nullptr;
  s->bridge.reset();
  RouteShellRecords(nullptr);
  backend.reset();  // the services go before the bridges they were given
  return result;
}

}  // namespace vantrell::desktop
