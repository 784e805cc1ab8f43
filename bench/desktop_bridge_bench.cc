// The desktop bridge's round trip: a page in the real web view calls SystemService.Info
// through the script-message handler, the call runs on the call pool, and the reply comes
// back as the handler's answer; the page times a run of calls one after another. Needs a
// display (bench/desktop_start.sh runs it under Xvfb).
//
//   desktop_bridge_bench [calls]    prints the mean round trip in ms
//   desktop_bridge_bench send [MiB] [runs] [inline]
//                                   a request of MiB of text sent from the page as the API
//                                   client sends it (the body uploaded, then ClientService.Send
//                                   naming it; "inline": the body inside the call) to a local
//                                   upstream: per run, the upload, the call's JSON, the post,
//                                   the upstream's first and last body byte and the reply, in
//                                   ms from the start
#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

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
// A large send as the API client's page makes it: the body uploaded beside the call (or, with
// `upload` false, inside it), the channel's JSON of the call, then the post; times are
// wall-clock ms, compared with the upstream's.
t.send = async (ids, dir, port, mib, runs, upload) => {
  const post = m => window.webkit.messageHandlers.vantrell.postMessage(JSON.stringify(m));
  let c = 1000;
  const call = async (m, a) => {
    const r = JSON.parse(await post({t: 'call', c: c++, m, a}));
    if (!r.ok) throw new Error(r.error);
    return r.result;
  };
  await call(ids.create, [dir, 'M']);
  const request = await call(ids.request, ['']);
  request.url = 'http://127.0.0.1:' + port + '/x';
  request.method = 'POST';
  request.body = {mode: 'text', text: 'x'.repeat(mib * 1048576), form: []};
  const out = [];
  const body = request.body.text;
  for (let i = 0; i < runs; i++) {
    const t0 = Date.now();
    let uploaded = 0;
    if (upload) {
      // as the page sends a large body: uploaded beside the call, which names its key
      const r = await fetch('/upload?chars=' + body.length, {method: 'POST', body,
        headers: {'Content-Type': 'text/plain; charset=utf-8'}});
      if (!r.ok) throw new Error(await r.text());
      request.body = {mode: 'text', text: '', form: [], upload: (await r.json()).key};
      uploaded = Date.now() - t0;
    }
    const text = JSON.stringify({t: 'call', m: ids.send, a: [request, ''], c: c++});
    const t1 = Date.now();
    const answer = window.webkit.messageHandlers.vantrell.postMessage(text);
    const t2 = Date.now();
    const reply = JSON.parse(await answer);
    if (!reply.ok) throw new Error(reply.error);
    out.push({start: t0, uploaded, stringify: t1 - t0, posted: t2 - t0, reply: Date.now() - t0});
  }
  t.result = out;
};
)";

// A local upstream that reads one request at a time and notes, in wall-clock ms, when its
// body's first and last byte came.
class CountingUpstream {
 public:
  struct Seen {
    int64_t first_ms = 0, last_ms = 0, bytes = 0;
  };
  CountingUpstream() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~CountingUpstream() {
    ::shutdown(fd_, SHUT_RDWR);
    // A kept connection would hold the thread in its read.
    ::shutdown(open_.load(), SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  void Serve() {
    std::vector<char> buf(1 << 20);
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      open_ = c;
      for (;;) {  // requests on this connection
        std::string head;
        Seen s;
        size_t body_in_head = 0;
        while (head.find("\r\n\r\n") == std::string::npos) {
          const ssize_t r = ::read(c, buf.data(), buf.size());
          if (r <= 0) break;
          head.append(buf.data(), static_cast<size_t>(r));
        }
        const size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) break;
        int64_t length = 0;
        for (size_t at = 0; at < end;) {
          const size_t eol = head.find("\r\n", at);
          std::string line = head.substr(at, eol - at);
          for (char& ch : line) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          if (line.starts_with("content-length:")) length = std::atoll(line.c_str() + 15);
          at = eol + 2;
        }
        body_in_head = head.size() - end - 4;
        if (body_in_head > 0 || length == 0) s.first_ms = Now();
        s.bytes = static_cast<int64_t>(body_in_head);
        while (s.bytes < length) {
          const ssize_t r = ::read(c, buf.data(), buf.size());
          if (r <= 0) break;
          if (s.first_ms == 0) s.first_ms = Now();
          s.bytes += r;
        }
        s.last_ms = Now();
        {
          std::lock_guard lock(mu_);
          seen_.push_back(s);
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        if (::write(c, answer.data(), answer.size()) < 0) break;
      }
      open_ = -1;
      ::close(c);
    }
  }
  int fd_ = -1;
  std::atomic<int> open_{-1};
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// In name order, as the asset server looks them up.
const std::pair<std::string_view, std::string_view> kFiles[] = {
    {"bench.js", kScript},
    {"index.html", kPage},
};

bool PumpUntil(const std::function<bool()>& done,
               std::chrono::seconds within = std::chrono::seconds(15)) {
  auto deadline = std::chrono::steady_clock::now() + within;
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

// The id of a method of the bridge's registry, 0 when there is none.
int64_t MethodId(const char* name) {
  const api::MethodSpec* m = api::FindMethod(name);
  return m ? m->id : 0;
}

// The large send (see the top): one line per run.
int Send(WebKitWebView* view, const std::string& home, int mib, int runs, bool upload) {
  CountingUpstream up;
  const std::string dir = home + "/p";
  std::filesystem::create_directories(dir);
  std::string ids = "{create: " + std::to_string(MethodId("WorkspaceService.Create")) +
                    ", request: " + std::to_string(MethodId("ClientService.NewRequest")) +
                    ", send: " + std::to_string(MethodId("ClientService.Send")) + "}";
  std::string quoted;
  base::json::WriteString(quoted, dir);
  Js(view, "(() => { t.send(" + ids + ", " + quoted + ", " +
               std::to_string(up.port()) + ", " + std::to_string(mib) + ", " +
               std::to_string(runs) + ", " + (upload ? "true" : "false") +
               ").catch(e => { t.result = 'error ' + e; }); return 1; })()");
  std::string result;
  if (!PumpUntil(
          [&] {
            result = Js(view, "t.result");
            return !result.empty() && result != "null";
          },
          std::chrono::seconds(60 + 20 * runs))) {
    std::fprintf(stderr, "no answer from the page\n");
    return 1;
  }
  auto parsed = base::json::Parse(result);
  if (!parsed || !parsed->is_array()) {
    std::fprintf(stderr, "%s\n", result.c_str());
    return 1;
  }
  const auto seen = up.seen();
  const auto& list = parsed->as_array();
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& r = list[i].as_object();
    const auto num = [&](const char* k) { return static_cast<int64_t>(r.at(k).to_number<double>()); };
    const int64_t start = num("start");
    std::printf("%d MiB run %zu: uploaded %lld ms, stringify %lld ms, posted %lld ms", mib, i + 1,
                static_cast<long long>(num("uploaded")), static_cast<long long>(num("stringify")),
                static_cast<long long>(num("posted")));
    if (i < seen.size()) {
      std::printf(", upstream first byte %lld ms, whole body %lld ms (%lld bytes)",
                  static_cast<long long>(seen[i].first_ms - start),
                  static_cast<long long>(seen[i].last_ms - start),
                  static_cast<long long>(seen[i].bytes));
    }
    std::printf(", reply %lld ms\n", static_cast<long long>(num("reply")));
  }
  return 0;
}

int Main(int calls, int send_mib, int send_runs, bool upload) {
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
  view.uploads = backend->uploads();
  auto w = OpenMainWindow(app, view, bridge, nullptr, nullptr);
  int status = 1;
  if (!w) std::fprintf(stderr, "%s\n", w.error().Text().c_str());
  if (w && !PumpUntil([&] { return Js(w->view, "window.t && t.ready") == "true"; })) {
    std::fprintf(stderr, "the page did not load: %s %s\n", Js(w->view, "location.href").c_str(),
                 Js(w->view, "document.documentElement.outerHTML").c_str());
  } else if (w && send_mib > 0) {
    status = Send(w->view, home, send_mib, send_runs, upload);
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
  if (argc > 1 && std::string_view(argv[1]) == "send") {
    return vantrell::desktop::Main(0, argc > 2 ? std::atoi(argv[2]) : 30,
                                   argc > 3 ? std::atoi(argv[3]) : 3,
                                   !(argc > 4 && std::string_view(argv[4]) == "inline"));
  }
  return vantrell::desktop::Main(argc > 1 ? std::atoi(argv[1]) : 1000, 0, 0, false);
}
