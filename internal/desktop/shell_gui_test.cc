// The desktop shell with a real window, web view and session bus (run under Xvfb by
// scripts/with-display.sh): the bridge's calls, cancels, events, title and clipboard, the
// navigation policy, the menu, and notifications reaching a mock notification daemon.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "internal/api/backend.h"
#include "internal/api/registry.h"
#include "internal/base/json.h"
#include "internal/desktop/app_menu.h"
#include "internal/desktop/close_flush.h"
#include "internal/desktop/dbus_notifications.h"
#include "internal/desktop/gtk_menu.h"
#include "internal/desktop/main_queue.h"
#include "internal/desktop/notifier.h"
#include "internal/desktop/signal_quit.h"
#include "internal/desktop/web_bridge.h"
#include "internal/desktop/window.h"
#include "internal/testing/files.h"

namespace vantrell::desktop {
namespace {

namespace json = base::json;
using namespace std::chrono_literals;

constexpr std::string_view kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>test</title><script src="/test.js"></script></head>
<body><p>test page</p></body></html>
)";

constexpr std::string_view kScript = R"(
window.t = {replies: {}, rejected: {}, events: [], violations: []};
document.addEventListener('securitypolicyviolation', e => t.violations.push(e.effectiveDirective));
window.__vantrell = { receive(text) { t.events.push(JSON.parse(text)); } };
t.post = msg => window.webkit.messageHandlers.vantrell.postMessage(JSON.stringify(msg));
t.call = (key, m, a) => t.post({t: 'call', c: key, m: m, a: a}).then(
    r => { t.replies[key] = JSON.parse(r); }, e => { t.rejected[key] = String(e); });
t.send = (kind, key, extra) => t.post(Object.assign({t: kind, c: key}, extra)).then(
    r => { t.replies[kind + ':' + key] = JSON.parse(r); });
t.ready = true;
)";

const std::pair<std::string_view, std::string_view> kFiles[] = {
    {"index.html", kPage},
    {"test.js", kScript},
};

// Folder dialogs held open until the test answers them.
class HeldDialogs final : public api::Dialogs {
 public:
  base::Result<std::string> Open(const api::OpenDialog&) override {
    std::unique_lock lock(mu_);
    asked_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, 60s, [&] { return answer_.has_value(); });
    std::string a = answer_.value_or("");
    answer_.reset();
    answered_ = true;
    return a;
  }
  base::Result<std::string> Save(const api::SaveDialog&) override { return std::string(); }
  bool asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }
  bool answered() {
    std::lock_guard lock(mu_);
    return answered_;
  }
  void Answer(std::string path) {
    std::lock_guard lock(mu_);
    answer_ = std::move(path);
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool asked_ = false, answered_ = false;
  std::optional<std::string> answer_;
};

class RecordingOpener final : public api::BrowserOpener {
 public:
  base::Status Open(std::string_view link) override {
    std::lock_guard lock(mu_);
    links.emplace_back(link);
    return base::Ok();
  }
  std::vector<std::string> Links() {
    std::lock_guard lock(mu_);
    return links;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> links;
};

uint32_t Id(std::string_view method) {
  const api::MethodSpec* m = api::FindMethod(method);
  EXPECT_NE(m, nullptr) << method;
  return m ? m->id : 0;
}

// Runs the main loop until `done` holds; false when 30 s passed first.
bool PumpUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// The value of a script expression in `view` as JSON text ("" when it failed).
std::string JsOn(WebKitWebView* view, const std::string& expression) {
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

struct Shell {
  testing::TempDir home{"vt-gui"};
  std::unique_ptr<api::Backend> backend;
  api::DesktopBroadcaster broadcaster;
  api::DesktopFileSaver saver;
  api::DesktopShell shell_bridge;
  std::shared_ptr<HeldDialogs> dialogs = std::make_shared<HeldDialogs>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<MainQueue> queue = MainQueue::New();
  api::CallPool pool;
  std::unique_ptr<AppMenu> menu;
  std::unique_ptr<WebBridge> bridge;
  GtkApplication* app = nullptr;
  std::unique_ptr<GtkMenu> gtk_menu;
  MainWindow window;
  guint ticker = 0;

  std::string Env(std::string_view name) const {
    if (name == "HOME") return home.path();
    if (name == "XDG_DATA_HOME") return home.At(".local/share");
    if (name == "XDG_CONFIG_HOME") return home.At(".config");
    if (name == "XDG_CACHE_HOME") return home.At(".cache");
    return "";
  }

  void Start() {
    // Wakes the loop now and then, so PumpUntil sees conditions set by other threads.
    ticker = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    api::BackendOptions o;
    o.getenv = [this](std::string_view name) { return Env(name); };
    auto b = api::Backend::Bootstrap(std::move(o));
    ASSERT_TRUE(b) << b.error().Text();
    backend = std::move(*b);
    menu = std::make_unique<AppMenu>(backend->runtime(), BroadcastCommands(broadcaster));
    AppMenu* m = menu.get();
    ASSERT_TRUE(backend->Wire({broadcaster, shell_bridge, saver, [m] { m->Refresh(); }}));
    bridge = std::make_unique<WebBridge>(backend->dispatcher(), pool, queue, kOrigin);
    ASSERT_TRUE(gtk_init_check());
    app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(app), nullptr, nullptr));
    gtk_menu = std::make_unique<GtkMenu>(app, *menu, queue);
    broadcaster.Attach(bridge->Events());
    shell_bridge.Attach(dialogs, opener);
    WebViewOptions view;
    view.assets = Assets(kFiles);
    view.data_dir = backend->runtime().Paths().Data + "/webkit";
    view.cache_dir = backend->runtime().Paths().Cache + "/webkit";
    view.uploads = backend->uploads();
    api::DesktopShell* links = &shell_bridge;
    view.open_link = [links](std::string_view link) { (void)links->OpenURL(link); };
    auto w = OpenMainWindow(app, view, *bridge, nullptr, nullptr);
    ASSERT_TRUE(w) << w.error().Text();
    window = *w;
    gtk_menu->SetWindow(window.window, window.view);
    ASSERT_TRUE(PumpUntil([&] { return Js("window.t && t.ready") == "true"; }));
  }

  void Stop() {
    if (bridge) bridge->Stop();
    pool.Shutdown();
    queue->Close();
    if (backend) {
      EXPECT_TRUE(backend->Close());
    }
    if (window.window != nullptr) gtk_window_destroy(window.window);
    // Let the view and its web process go before the process ends.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    gtk_menu.reset();
    if (app != nullptr) g_object_unref(app);
    bridge.reset();
    backend.reset();
    if (ticker != 0) g_source_remove(ticker);
  }

  std::string Js(const std::string& expression) { return JsOn(window.view, expression); }
  void Run(const std::string& statement) { Js("(() => { " + statement + "; return 1; })()"); }

  json::Value Reply(const std::string& key) {
    std::string text;
    EXPECT_TRUE(PumpUntil([&] {
      text = Js("t.replies[" + json::Write(json::Value(key), json::Indent::kNone) + "]");
      return !text.empty() && text != "null";
    })) << "no reply "
        << key;
    auto v = json::Parse(text);
    return v ? *v : json::Value(nullptr);
  }
};

Shell* g_shell = nullptr;

// The X window of a toplevel (defined at the end: the X11 header's macros clash with ours).
unsigned long WindowXid(GtkWindow* window);

class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_shell = new Shell();
    g_shell->Start();
  }
  static void TearDownTestSuite() {
    g_shell->Stop();
    delete g_shell;
    g_shell = nullptr;
  }
  void SetUp() override {
    if (g_shell->window.view == nullptr) GTEST_SKIP() << "the shell did not start";
  }
  Shell& s = *g_shell;
};

TEST_F(ShellTest, CallsByIdAnswerWithTheProtocolsReply) {
  s.Run("t.call(1, " + std::to_string(Id("SystemService.Info")) + ", [])");
  json::Value r = s.Reply("1");
  ASSERT_TRUE(r.is_object()) << json::Write(r, json::Indent::kNone);
  EXPECT_EQ(r.at("t"), "reply");
  EXPECT_EQ(r.at("ok"), true);
  EXPECT_EQ(r.at("result").at("build").at("version"), "0.9.0");
  // An unknown method fails with a text; a broken message with the parser's.
  s.Run("t.call('x', 1, [])");
  json::Value bad = s.Reply("x");
  EXPECT_EQ(bad.at("ok"), false);
  EXPECT_FALSE(bad.at("error").as_string().empty());
}

TEST_F(ShellTest, EventsArriveInEmissionOrder) {
  s.Run("t.events = []");
  s.Run("t.call(2, " + std::to_string(Id("SettingsService.Get")) + ", [])");
  json::Value settings = s.Reply("2").at("result");
  std::thread emitter([&] {
    for (int i = 0; i < 50; ++i) s.broadcaster.Emit("test:seq", json::Value(i));
  });
  emitter.join();
  s.Run("t.call(3, " + std::to_string(Id("SettingsService.Save")) + ", [" +
        json::Write(settings, json::Indent::kNone) + "])");
  EXPECT_EQ(s.Reply("3").at("ok"), true);
  ASSERT_TRUE(PumpUntil(
      [&] { return s.Js("t.events.some(e => e.name === 'settings:changed')") == "true"; }));
  std::string seq = s.Js("t.events.filter(e => e.name === 'test:seq').map(e => e.data)");
  std::string want = "[";
  for (int i = 0; i < 50; ++i) want += (i ? "," : "") + std::to_string(i);
  EXPECT_EQ(seq, want + "]");
  EXPECT_EQ(s.Js("t.events.find(e => e.name === 'settings:changed').t"), "\"event\"");
}

TEST_F(ShellTest, ACancelledDialogCallNeverReplies) {
  s.Run("t.call(4, " + std::to_string(Id("WorkspaceService.ChooseDirectory")) + ", ['open', ''])");
  ASSERT_TRUE(PumpUntil([&] { return s.dialogs->asked(); }));
  s.Run("t.send('cancel', 4, {})");
  EXPECT_EQ(s.Reply("cancel:4").at("ok"), true);
  s.dialogs->Answer(s.home.path());
  ASSERT_TRUE(PumpUntil([&] { return s.dialogs->answered() && s.bridge->owed() == 0; }));
  // A later call still works, and the cancelled one's reply never came.
  s.Run("t.call(5, " + std::to_string(Id("SystemService.Info")) + ", [])");
  EXPECT_EQ(s.Reply("5").at("ok"), true);
  EXPECT_EQ(s.Js("t.replies[4]"), "");
}

TEST_F(ShellTest, NavigationAwayIsRefusedAndTheLinkGoesToTheBrowser) {
  s.Run("fetch('http://127.0.0.1:1/x').catch(() => {})");
  ASSERT_TRUE(PumpUntil([&] { return s.Js("t.violations.includes('connect-src')") == "true"; }));
  // WebKit itself refuses restricted ports such as 1 before any policy is asked, so the
  // link handed over here names an ordinary one.
  s.Run("location.href = 'http://127.0.0.1:5/'");
  ASSERT_TRUE(PumpUntil([&] { return !s.opener->Links().empty(); }));
  EXPECT_EQ(s.opener->Links().front(), "http://127.0.0.1:5/");
  s.Run(
      "const a = document.createElement('a'); a.href = 'https://127.0.0.1:5/page';"
      "a.target = '_blank'; document.body.append(a); a.click()");
  ASSERT_TRUE(PumpUntil([&] { return s.opener->Links().size() == 2; }));
  s.Run("location.href = 'file:///etc/passwd'");
  // The page is still ours and still answers.
  s.Run("t.call(6, " + std::to_string(Id("SystemService.Info")) + ", [])");
  EXPECT_EQ(s.Reply("6").at("ok"), true);
  EXPECT_EQ(std::string(webkit_web_view_get_uri(s.window.view)), "vantrell://app/");
  EXPECT_EQ(s.opener->Links().size(), 2u);
}

TEST_F(ShellTest, TitleAndClipboardMessages) {
  s.Run("t.send('title', 7, {text: 'Проба — Vantrell'})");
  EXPECT_EQ(s.Reply("title:7").at("ok"), true);
  EXPECT_STREQ(gtk_window_get_title(s.window.window), "Проба — Vantrell");
  s.Run("t.send('clipboard', 8, {text: 'скопировано'})");
  EXPECT_EQ(s.Reply("clipboard:8").at("ok"), true);
  struct Out {
    bool done = false;
    std::string text;
  } out;
  gdk_clipboard_read_text_async(
      gtk_widget_get_clipboard(GTK_WIDGET(s.window.view)), nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        auto* o = static_cast<Out*>(p);
        char* t = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(src), res, nullptr);
        if (t != nullptr) o->text = t;
        g_free(t);
        o->done = true;
      },
      &out);
  ASSERT_TRUE(PumpUntil([&] { return out.done; }));
  EXPECT_EQ(out.text, "скопировано");
  s.Run("t.send('title', 9, {})");
  EXPECT_EQ(s.Reply("title:9").at("ok"), false);
}

TEST_F(ShellTest, MenuShortcutReachesThePageAndCloseFollowsTheWorkspace) {
  GAction* close = g_action_map_lookup_action(G_ACTION_MAP(s.app), "close-workspace");
  ASSERT_NE(close, nullptr);
  EXPECT_FALSE(g_action_get_enabled(close));

  s.Run("t.events = []");
  std::string xid = std::to_string(WindowXid(s.window.window));
  std::string command =
      "timeout 20 xdotool windowfocus " + xid + " sleep 0.2 key --clearmodifiers ctrl+shift+n";
  std::thread keys([&] { EXPECT_EQ(std::system(command.c_str()), 0); });
  bool arrived =
      PumpUntil([&] { return s.Js("t.events.some(e => e.name === 'app:command')") == "true"; });
  keys.join();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(s.Js("t.events.find(e => e.name === 'app:command').data"),
            R"({"name":"workspace.create"})");

  json::Array args{json::Value(s.home.At("work")), json::Value("Меню")};
  std::filesystem::create_directories(s.home.At("work"));
  s.Run("t.call(10, " + std::to_string(Id("WorkspaceService.Create")) + ", " +
        json::Write(json::Value(args), json::Indent::kNone) + ")");
  EXPECT_EQ(s.Reply("10").at("ok"), true);
  EXPECT_TRUE(PumpUntil([&] { return g_action_get_enabled(close) == TRUE; }));
}

// Hooks a page may give for saving before the window closes or the program quits.
struct SaveHook {
  const char* hook;
  bool saved;
} const kSaveHooks[] = {
    // The page saves within the bound: the window closes after that.
    {"() => new Promise(r => setTimeout(() => {"
     " window.webkit.messageHandlers.closetest.postMessage('saved'); r(); }, 300))",
     true},
    // A page that never answers cannot keep the window open.
    {"() => new Promise(() => {})", false},
    {"() => { throw new Error('broken'); }", false},
};

// A window of its own showing the test page with `hook` as its beforeClose; `seen` gets the
// page's "saved" and the window's "closed" in the order they happen.
struct HookedPage {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::vector<std::string> seen;
};

std::unique_ptr<HookedPage> OpenHookedPage(Shell& s, const std::string& name, const char* hook) {
  WebViewOptions options;
  options.assets = Assets(kFiles);
  options.data_dir = s.home.At(name + "/data");
  options.cache_dir = s.home.At(name + "/cache");
  auto view = NewWebView(options);
  EXPECT_TRUE(view) << view.error().Text();
  if (!view) return nullptr;
  auto page = std::make_unique<HookedPage>();
  page->view = *view;
  page->window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_child(page->window, GTK_WIDGET(page->view));
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(page->view);
  webkit_user_content_manager_register_script_message_handler(manager, "closetest", nullptr);
  g_signal_connect(manager, "script-message-received::closetest",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer p) {
                     static_cast<std::vector<std::string>*>(p)->push_back("saved");
                   }),
                   &page->seen);
  g_signal_connect(page->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     static_cast<std::vector<std::string>*>(p)->push_back("closed");
                   }),
                   &page->seen);
  webkit_web_view_load_uri(page->view, kStartPage);
  gtk_window_present(page->window);
  EXPECT_TRUE(PumpUntil([&] { return JsOn(page->view, "window.t && t.ready") == "true"; }));
  JsOn(page->view, std::string("(window.__vantrell = {beforeClose: ") + hook + "}, 1)");
  return page;
}

// The page's uploads of request bodies through the app's scheme arrive byte for byte at every
// size around the reader's steps and up to the limit; one byte over is refused with its reason.
TEST_F(ShellTest, UploadedBodiesArriveWholeUpToTheLimit) {
  // Every size is made of the piece (1 + 2 + 3 + 4 bytes in UTF-8), padded with "x".
  const std::string piece = "aж€😀";
  auto text_of = [&](size_t size) {
    std::string t;
    t.reserve(size);
    for (size_t i = 0; i < size / piece.size(); ++i) t += piece;
    t.append(size % piece.size(), 'x');
    return t;
  };
  s.Run(
      "t.upload = (size, hint) => { t.uploaded = null; const piece = 'aж€😀';"
      " const body = piece.repeat(Math.floor(size / 10)) + 'x'.repeat(size % 10);"
      " const query = hint === undefined ? '' : '?chars=' + (hint < 0 ? body.length : hint);"
      // the page's own request (frontend/src/bridge/transport.js)
      " fetch('/upload' + query, {method: 'POST', body, credentials: 'same-origin',"
      " cache: 'no-store', headers: {'Content-Type': 'text/plain; charset=utf-8'}})"
      " .then(async r => {"
      " t.uploaded = {status: r.status, text: await r.text()}; },"
      " e => { t.uploaded = {status: 0, text: String(e)}; }); }");
  // The reader's step is 1 MiB; the page names its text's length ("chars") so that room is
  // reserved once, and a wrong length changes nothing but the room.
  const size_t step = size_t{1} << 20;
  const std::pair<size_t, const char*> cases[] = {
      {0, ""},          {1, ", -1"},           {65535, ""},        {65536, ", -1"},
      {65537, ", 1"},   {step - 1, ", -1"},    {step, ""},         {step + 1, ", 999999999999"},
      {2 * step + 1, ", -1"}, {size_t{30} << 20, ", -1"}, {api::BodyUploads::kMaxBody, ", -1"}};
  for (const auto& [size, hint] : cases) {
    SCOPED_TRACE(std::to_string(size) + hint);
    s.Run("t.upload(" + std::to_string(size) + hint + ")");
    std::string answer;
    ASSERT_TRUE(PumpUntil([&] {
      answer = s.Js("t.uploaded");
      return !answer.empty() && answer != "null";
    }));
    auto v = json::Parse(answer);
    ASSERT_TRUE(v && v->is_object()) << answer;
    ASSERT_EQ(v->at("status"), json::Value(200)) << answer;
    auto key = json::Parse(std::string(v->at("text").as_string()));
    ASSERT_TRUE(key && key->is_object()) << answer;
    auto bytes = s.backend->uploads()->Take(std::string(key->at("key").as_string()));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), size);
    EXPECT_TRUE(*bytes == text_of(size));
  }
  s.Run("t.upload(" + std::to_string(api::BodyUploads::kMaxBody + 1) + ", -1)");
  std::string answer;
  ASSERT_TRUE(PumpUntil([&] {
    answer = s.Js("t.uploaded");
    return !answer.empty() && answer != "null";
  }));
  EXPECT_EQ(answer, R"({"status":413,"text":"тело запроса больше 64 МиБ: такое не отправить"})");
}

TEST_F(ShellTest, ClosingTheWindowWaitsBoundedForThePageToSave) {
  int n = 0;
  for (const SaveHook& c : kSaveHooks) {
    SCOPED_TRACE(c.hook);
    auto page = OpenHookedPage(s, "close-" + std::to_string(n++), c.hook);
    ASSERT_TRUE(page);
    HoldCloseForPage(page->window, page->view, 1000ms);
    gtk_window_close(page->window);
    EXPECT_TRUE(page->seen.empty());  // held back while the page saves
    ASSERT_TRUE(PumpUntil([&] { return !page->seen.empty() && page->seen.back() == "closed"; }));
    std::vector<std::string> want =
        c.saved ? std::vector<std::string>{"saved", "closed"} : std::vector<std::string>{"closed"};
    EXPECT_EQ(page->seen, want);
  }
}

TEST_F(ShellTest, ASignalQuitsOnceThePageSavedOrTheBoundPassed) {
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  int n = 0;
  for (const SaveHook& c : kSaveHooks) {
    SCOPED_TRACE(c.hook);
    auto page = OpenHookedPage(s, "signal-" + std::to_string(n), c.hook);
    ASSERT_TRUE(page);
    SignalQuit quit([&] { return page->view; }, [&] { page->seen.push_back("quit"); }, 1000ms);
    ASSERT_EQ(::kill(::getpid(), signals[n++ % std::size(signals)]), 0);
    ASSERT_TRUE(PumpUntil([&] { return !page->seen.empty() && page->seen.back() == "quit"; }));
    std::vector<std::string> want =
        c.saved ? std::vector<std::string>{"saved", "quit"} : std::vector<std::string>{"quit"};
    EXPECT_EQ(page->seen, want);
    gtk_window_destroy(page->window);
  }
  // Before the window exists there is no page to ask: the quit is at once.
  int quits = 0;
  SignalQuit early([] { return nullptr; }, [&] { ++quits; });
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE(PumpUntil([&] { return quits == 1; }));
}

TEST_F(ShellTest, KeepsAScreenshotOfTheWindow) {
  const char* dir = std::getenv("VANTRELL_ARTIFACTS");
  if (dir == nullptr) GTEST_SKIP() << "VANTRELL_ARTIFACTS not set";
  std::filesystem::create_directories(dir);
  std::string path = std::string(dir) + "/desktop-window.png";
  std::string xid = std::to_string(WindowXid(s.window.window));
  std::string command = "import -window " + xid + " " + path;
  std::thread shot([&] { EXPECT_EQ(std::system(command.c_str()), 0); });
  // The loop keeps running while the picture is taken, so the window can redraw.
  std::atomic<bool> done = false;
  std::thread waiter([&] {
    shot.join();
    done = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  waiter.join();
  EXPECT_TRUE(std::filesystem::exists(path));
}

// A notification daemon of python3-dbusmock on this test's session bus.
class MockDaemon {
 public:
  explicit MockDaemon(const std::string& log, const std::string& parameters) {
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<const char*> argv = {"/usr/bin/python3",    "-m", "dbusmock", "--template",
                                       "notification_daemon", "-l", log.c_str()};
      if (!parameters.empty()) {
        argv.push_back("-p");
        argv.push_back(parameters.c_str());
      }
      argv.push_back(nullptr);
      execv("/usr/bin/python3", const_cast<char* const*>(argv.data()));
      _exit(127);
    }
  }
  ~MockDaemon() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Waits until the daemon owns its name on the bus.
  bool Ready() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    bool owned = PumpUntil([&] {
      GVariant* r = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
          G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      gboolean has = FALSE;
      if (r != nullptr) {
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
      }
      return has == TRUE;
    });
    g_object_unref(bus);
    return owned;
  }

 private:
  pid_t pid_ = -1;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(ShellTest, NotificationsReachTheDaemonEscapedOnlyForMarkup) {
  struct Case {
    std::string parameters;
    std::string body;
  } cases[] = {
      {"", "a &amp; &lt;b&gt;"},  // the default capabilities list body-markup
      {R"({"capabilities": "body"})", "a & <b>"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string log = s.home.At("daemon-" + std::to_string(n++) + ".log");
    MockDaemon daemon(log, c.parameters);
    ASSERT_TRUE(daemon.Ready());
    SystemNotifier notifier(s.backend->runtime().Logger(), NewDbusNotifications());
    notifier.Notify("Монитор недоступен", "a & <b>");
    notifier.Flush();
    std::string calls = ReadText(log);
    // The program's icon and desktop entry, the names the installation gives them.
    EXPECT_NE(calls.find("Notify \"Vantrell\" 0 \"vantrell\" \"Монитор недоступен\" \"" + c.body +
                         "\" [] {\"desktop-entry\": \"vantrell\"} -1"),
              std::string::npos)
        << calls;
  }
}

}  // namespace
}  // namespace vantrell::desktop

#include <gdk/x11/gdkx.h>

namespace vantrell::desktop {
namespace {

unsigned long WindowXid(GtkWindow* window) {
  return gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
}

}  // namespace
}  // namespace vantrell::desktop
