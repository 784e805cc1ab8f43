#include "internal/desktop/run.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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
// Those of the start before the log exists (the display opens while the back end boots) are
// held and written once it does.
struct HeldRecord {
  bool warning;
  std::string message, domain;
};
constexpr size_t kHeldRecords = 64;
std::mutex g_log_mu;
std::shared_ptr<logging::Logger> g_shell_log;
bool g_hold_records = false;
std::vector<HeldRecord> g_held;

void Write(logging::Logger& log, const HeldRecord& r) {
  if (r.warning) {
    log.Warn(r.message, {{"domain", r.domain}});
  } else {
    log.Error(r.message, {{"domain", r.domain}});
  }
}

GLogWriterOutput WriteShellRecord(GLogLevelFlags level, const GLogField* fields, gsize n,
                                  gpointer) {
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) == 0) {
    return G_LOG_WRITER_HANDLED;
  }
  HeldRecord record{(level & G_LOG_LEVEL_WARNING) != 0, {}, {}};
  for (gsize i = 0; i < n; ++i) {
    std::string_view key = fields[i].key;
    if (fields[i].length >= 0) continue;  // only text fields
    const char* value = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") record.message = value;
    if (key == "GLIB_DOMAIN") record.domain = value;
  }
  std::shared_ptr<logging::Logger> log;
  {
    std::lock_guard lock(g_log_mu);
    log = g_shell_log;
    if (!log && g_hold_records) {
      if (g_held.size() < kHeldRecords) g_held.push_back(std::move(record));
      return G_LOG_WRITER_HANDLED;
    }
  }
  if (!log) return g_log_writer_default(level, fields, n, nullptr);
  Write(*log, record);
  return G_LOG_WRITER_HANDLED;
}

void InstallShellWriter() {
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(WriteShellRecord, nullptr, nullptr); });
}

// Records from now on are held until RouteShellRecords names the log.
void HoldShellRecords() {
  {
    std::lock_guard lock(g_log_mu);
    g_hold_records = true;
  }
  InstallShellWriter();
}

// Records go to `log` (the held ones first); with none, to GLib's own writer again.
void RouteShellRecords(std::shared_ptr<logging::Logger> log) {
  std::vector<HeldRecord> held;
  {
    std::lock_guard lock(g_log_mu);
    g_shell_log = log;
    g_hold_records = false;
    held.swap(g_held);
  }
  if (log) {
    for (const HeldRecord& r : held) Write(*log, r);
  }
  InstallShellWriter();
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
  // The page started ahead of the window (a reference of ours until the window takes it).
  WebKitWebView* started = nullptr;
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

// The page's view: the embedded front end, WebKit's storage in the per-user folders, and the
// theme of the settings from the first frame on.
WebViewOptions PageOptions(Shell& s) {
  app::Runtime& rt = s.backend->runtime();
  WebViewOptions view;
  view.assets = Assets(s.frontend);
  view.dev = s.dev;
  view.dark = PreferDark(rt.Config().Current().appearance);
  view.data_dir = rt.Paths().Data + "/webkit";
  view.cache_dir = rt.Paths().Cache + "/webkit";
  view.uploads = s.backend->uploads();
  api::DesktopShell* links = s.shell_bridge.get();
  view.open_link = [links, log = rt.Logger()](std::string_view link) {
    if (auto opened = links->OpenURL(link); !opened) {
      log->Warn("ошибка приложения", {{"error", opened.error()}});
    }
  };
  return view;
}

void DropStartedPage(Shell& s) {
  if (s.started != nullptr) g_object_unref(std::exchange(s.started, nullptr));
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
  // Step 11: the main window, around the page started before the services.
  if (s->started == nullptr) {
    auto page = StartPage(PageOptions(*s), *s->bridge);
    if (!page) {
      s->failure = page.error();
      g_application_quit(G_APPLICATION(s->app));
      return;
    }
    s->started = *page;
  }
  app::UpdateController* updates = &rt.Updates();
  auto opened = OpenMainWindow(
      s->app, s->started, *s->bridge, [updates] { updates->MarkStarted(); },
      [log = rt.Logger()](const base::Error& err) {
        log->Error("ошибка приложения", {{"error", err}});
      });
  DropStartedPage(*s);  // the window holds it, or nothing does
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
  // Steps 2 and 3: the back end and the update recovery, while the display opens on this
  // thread (neither needs the other; GTK lives on the main thread).
  api::BackendOptions options;
  options.dev = dev;
  app::UpdatesOptions updates;
  updates.feed_address = std::string(version::kFeedAddress);
  updates.feed_keys = app::SplitKeys(version::kFeedKeys);
  options.runtime.controllers.updates = app::UpdatesFactory(std::move(updates));
  std::optional<base::Result<std::unique_ptr<api::Backend>>> booted;
  std::thread boot([&] { booted.emplace(api::Backend::Bootstrap(std::move(options))); });
  HoldShellRecords();
  g_set_prgname(kDesktopId);  // before the display opens: the window's class comes from it
  const bool display = gtk_init_check();
  boot.join();
  if (!*booted) {
    RouteShellRecords(nullptr);
    return base::Fail(booted->error());
  }
  std::unique_ptr<api::Backend> backend = std::move(**booted);
  if (backend->recovery() == app::Recovery::kRestarted) {
    RouteShellRecords(nullptr);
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
  // The page before the workspace and the services: WebKit's processes take the longest part
  // of the start, and they start now, while the rest is made. The page's messages wait for
  // the main loop, which runs once the services are registered.
  RouteShellRecords(rt.Logger());
  s->bridge = std::make_unique<WebBridge>(backend->dispatcher(), s->pool, s->queue, kOrigin);
  if (display) {
    if (auto page = StartPage(PageOptions(*s), *s->bridge); page) s->started = *page;
  }
  // A start that ends before the loop: the page and the shell's log go first.
  auto end_early = [&] {
    DropStartedPage(*s);
    s->bridge->Stop();
    RouteShellRecords(nullptr);
    remove_signals();
    PrintShutdownError(backend->Close(ctx));
  };
  // Steps 4 to 7: the bridges (created with the shell), the last workspace, the menu model
  // and the services.
  s->menu = std::make_unique<AppMenu>(rt, BroadcastCommands(s->broadcaster));
  AppMenu* menu = s->menu.get();
  if (auto wired =
          backend->Wire({s->broadcaster, *s->shell_bridge, s->saver, [menu] { menu->Refresh(); }});
      !wired) {
    end_early();
    return wired;
  }

  // Step 8: the application. Without a display the event loop cannot run.
  if (!display) {
    end_early();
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
  DropStartedPage(*s);  // a page that never got its window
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
