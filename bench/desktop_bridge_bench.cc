// The desktop bridge's round trip: a page in the real web view calls SystemService.Info
// through the script-message handler, the call runs on the call pool, and the reply comes
// back as the handler's answer; the page times a run of calls one after another. Needs a
// display (bench/desktop_start.sh runs it under Xvfb).
//
//   desktop_bridge_bench [calls]    prints the mean round trip in ms
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "internal/api/backend.h"
#include "internal/api/registry.h"
#include "internal/base/json.h"
#include "internal/desktop/app_menu.h"
#include "internal/desktop/main_queue.h"
#include "internal/desktop/web_bridge.h"
#include "internal/desktop/window.h"

namespace vantrell::desktop {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>bench</title><script src="/bench.js"></script></head>
<body><p>bridge</p></body></html>
)";

// Calls one after another; `t.result` is the mean in milliseconds, timed over the whole run
// (the web view's clock is coarse, so single calls are not timed).
constexpr std::string_view kScript = R"(
window.__vantrell = { receive() {} };
window.t = {ready: true};
t.run = (id, n) => t.calls(id, n).catch(e => { t.result = 'error ' + e; });
t.calls = async (id, n) => {
  const post = m => window.webkit.messageHandlers.vantrell.postMessage(JSON.stringify(m));
  for (let i = 0; i < 20; i++) await post({t: 'call', c: i, m: id, a: []});
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await post({t: 'call', c: 100 + i, m: id, a: []});
  t.result = ((performance.now() - t0) / n).toFixed(4);
};
)";

// In name order, as the asset server looks them up.
const std::pair<std::string_view, std::string_view> kFiles[] = {
    {"bench.js", kScript},
    {"index.html", kPage},
};

bool PumpUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// The value of a script expression as JSON text ("" when it failed).
std::string Js(WebKitWebView* view, const std::string& expression) {
  struct Out {
    bool done = false;
    std::string value;
  } out;
  std::string script = "JSON.stringify(" + expression + ")";
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        auto* o = static_cast<Out*>(p);
        JSCValue* v =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
        if (v != nullptr) {
          if (!jsc_value_is_undefined(v)) {
            char* s = jsc_value_to_string(v);
            o->value = s;
            g_free(s);
          }
          g_object_unref(v);
        }
        o->done = true;
      },
      &out);
  while (!out.done) g_main_context_iteration(nullptr, TRUE);
  return out.value;
}

int Main(int calls) {
  std::string home = (std::filesystem::temp_directory_path() / "vt-bridge-bench-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) return 1;
  guint ticker = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  api::BackendOptions o;
  o.getenv = [&home](std::string_view name) -> std::string {
    if (name == "HOME") return home;
    if (name == "XDG_DATA_HOME") return home + "/.local/share";
    if (name == "XDG_CONFIG_HOME") return home + "/.config";
    if (name == "XDG_CACHE_HOME") return home + "/.cache";
    return "";
  };
  auto b = api::Backend::Bootstrap(std::move(o));
  if (!b) {
    std::fprintf(stderr, "%s\n", b.error().Text().c_str());
    return 1;
  }
  std::unique_ptr<api::Backend> backend = std::move(*b);
  api::DesktopBroadcaster broadcaster;
  api::DesktopFileSaver saver;
  api::DesktopShell shell_bridge;
  auto queue = MainQueue::New();
  api::CallPool pool;
  AppMenu menu(backend->runtime(), BroadcastCommands(broadcaster));
  if (!backend->Wire({broadcaster, shell_bridge, saver, [] {}})) return 1;
  WebBridge bridge(backend->dispatcher(), pool, queue, kOrigin);
  if (!gtk_init_check()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_application_register(G_APPLICATION(app), nullptr, nullptr);
  broadcaster.Attach(bridge.Events());
  WebViewOptions view;
  view.assets = Assets(kFiles);
  view.data_dir = backend->runtime().Paths().Data + "/webkit";
  view.cache_dir = backend->runtime().Paths().Cache + "/webkit";
  auto w = OpenMainWindow(app, view, bridge, nullptr, nullptr);
  int status = 1;
  if (!w) std::fprintf(stderr, "%s\n", w.error().Text().c_str());
  if (w && !PumpUntil([&] { return Js(w->view, "window.t && t.ready") == "true"; })) {
    std::fprintf(stderr, "the page did not load: %s %s\n", Js(w->view, "location.href").c_str(),
                 Js(w->view, "document.documentElement.outerHTML").c_str());
  } else if (w) {
    const api::MethodSpec* m = api::FindMethod("SystemService.Info");
    Js(w->view, "(() => { t.run(" + std::to_string(m ? m->id : 0) + ", " + std::to_string(calls) +
                    "); return 1; })()");
    std::string result;
    if (PumpUntil([&] {
          result = Js(w->view, "t.result");
          return !result.empty() && result != "null";
        })) {
      auto text = base::json::Parse(result);
      std::string mean = text && text->is_string() ? std::string(text->as_string()) : result;
      if (mean.starts_with("error")) {
        std::fprintf(stderr, "%s\n", mean.c_str());
      } else {
        std::printf("calls=%d mean_ms=%s\n", calls, mean.c_str());
        status = 0;
      }
    }
  }
  bridge.Stop();
  pool.Shutdown();
  queue->Close();
  (void)backend->Close();
  if (w) gtk_window_destroy(w->window);
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  g_object_unref(app);
  g_source_remove(ticker);
  std::filesystem::remove_all(home);
  return status;
}

}  // namespace
}  // namespace vantrell::desktop

int main(int argc, char** argv) {
  return vantrell::desktop::Main(argc > 1 ? std::atoi(argv[1]) : 1000);
}
