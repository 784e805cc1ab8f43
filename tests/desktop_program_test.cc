// The program itself as a child process: its flags and exit statuses, the start without a
// display, and (under scripts/with-display.sh) the main window, waiting for a previous
// version and quitting on SIGTERM. HOME and the XDG folders are temporary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "internal/app/runtime.h"
#include "internal/base/process.h"
#include "internal/version/version.h"
#include "tests/child.h"
#ifdef VANTRELL_X11
#include "tests/window_frames.h"
// Xlib's macros that would shadow names of the test's own libraries.
#undef Status
#undef Bool
#undef None
#undef Always
#endif

namespace vantrell::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("vt-program-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::map<std::string, std::string> Env() const {
    return {{"HOME", (root_ / "home").string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()}};
  }
  std::string Getenv(std::string_view name) const {
    auto env = Env();
    auto it = env.find(std::string(name));
    return it == env.end() ? "" : it->second;
  }
  std::string Log() const {
    std::string all;
    fs::path logs = root_ / "data/vantrell/logs";
    if (!fs::exists(logs)) return all;
    for (const auto& e : fs::directory_iterator(logs)) all += ReadFile(e.path());
    return all;
  }
  static std::string Errors(Child& c) {
    std::string all;
    while (auto line = c.ReadErrLine(60s)) all += *line + "\n";
    return all;
  }
  // A workspace created and closed by a runtime of its own, so that the program restores it
  // as the last one; its folder.
  std::string LastWorkspace(const std::string& name) {
    auto rt = app::Runtime::Bootstrap(false, {}, [this](std::string_view n) { return Getenv(n); });
    EXPECT_TRUE(rt) << rt.error().Text();
    if (!rt) return "";
    fs::create_directories(root_ / "home/work");
    auto ws =
        (*rt)->CreateWorkspace(base::Context::Background(), (root_ / "home/work").string(), name);
    EXPECT_TRUE(ws) << ws.error().Text();
    EXPECT_TRUE((*rt)->Close());
    return ws ? ws->directory : "";
  }
  // The output of an xdotool command, or "" when it failed.
  static std::string Xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), 10s);
    auto out = base::Run(ctx, argv);
    cancel();
    return out && out->exit_code == 0 ? out->output : "";
  }
  // The id of a shown window titled `title` exactly, or "" when none showed within a minute;
  // `seen` gets the last title of a shown window of ours. xdotool's own matching is a regular
  // expression in the C locale, so titles are compared here.
  static std::string WaitForWindow(const std::string& title = "Vantrell",
                                   std::string* seen = nullptr) {
    for (int i = 0; i < 600; ++i) {
      std::istringstream ids(Xdotool({"search", "--onlyvisible", "--name", "Vantrell$"}));
      std::string id;
      while (std::getline(ids, id)) {
        std::string name = Xdotool({"getwindowname", id});
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (seen != nullptr) *seen = name;
        if (name == title) return id;
      }
      std::this_thread::sleep_for(100ms);  // polling an outside tool, not a synchronisation
    }
    return "";
  }
  static std::string Geometry(const std::string& window) {
    return Xdotool({"getwindowgeometry", window});
  }

  // A window manager on the test's display, or nothing when none is installed. Windows are
  // then closed as a user closes them: the manager asks the program to close (Alt+F4).
  static std::optional<Child> WindowManager() {
    if (!fs::exists("/usr/bin/openbox")) return std::nullopt;
    auto wm = Child::Start({"/usr/bin/openbox", "--sm-disable"});
    if (!wm) return std::nullopt;
    return std::move(*wm);
  }
  // Activates `window` and presses Alt+F4 until the program has ended (the manager may not
  // manage the window yet when the first press comes); its exit status, -1 when it did not end.
  static int CloseThroughTheManager(Child& program, const std::string& window) {
    for (int i = 0; i < 100; ++i) {
      Xdotool({"windowactivate", window});
      Xdotool({"key", "alt+F4"});
      int status = program.Wait(300ms);
      if (status != -1) return status;
    }
    return -1;
  }
  // The program with both of its streams read to their end all along, so that it never
  // blocks on them.
  struct Running {
    std::optional<Child> child;
    std::vector<std::string> out, err;
    std::thread out_reader, err_reader;

    // The streams once the program ended.
    std::string Streams() {
      if (out_reader.joinable()) out_reader.join();
      if (err_reader.joinable()) err_reader.join();
      std::string all;
      for (const auto& l : err) all += "err: " + l + "\n";
      for (const auto& l : out) all += "out: " + l + "\n";
      return all;
    }
    ~Running() {
      if (child) child->Signal(SIGKILL);
      Streams();
    }
  };
  std::unique_ptr<Running> Start(const std::vector<std::string>& args) {
    auto r = std::make_unique<Running>();
    std::vector<std::string> argv{VANTRELL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = Child::Start(argv, Env());
    EXPECT_TRUE(child) << child.error().Text();
    if (!child) return r;
    r->child.emplace(std::move(*child));
    Running* p = r.get();
    r->out_reader = std::thread([p] {
      while (auto line = p->child->ReadLine(120s)) p->out.push_back(*line);
    });
    r->err_reader = std::thread([p] {
      while (auto line = p->child->ReadErrLine(120s)) p->err.push_back(*line);
    });
    return r;
  }
  // Lines of the program's streams and log that tell of a memory fault or a failed GLib or
  // GTK check.
  std::vector<std::string> Faults(const std::string& streams) const {
    std::vector<std::string> found;
    std::istringstream lines(streams + "\n" + Log());
    std::string line;
    while (std::getline(lines, line)) {
      for (const char* mark : {"AddressSanitizer", "runtime error:", "assertion", "CRITICAL"}) {
        if (line.find(mark) != std::string::npos) {
          found.push_back(line);
          break;
        }
      }
    }
    return found;
  }

  // The web processes that show the program's page: WebKit's processes below `program`.
  static std::vector<pid_t> PageProcesses(pid_t program) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string id = e.path().filename().string();
      if (id.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string stat = ReadFile(e.path() / "stat");
      size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      const pid_t pid = std::stoi(id);
      parent[pid] = ppid;
      std::string cmd = ReadFile(e.path() / "cmdline");
      name[pid] = cmd.substr(0, cmd.find('\0'));
    }
    std::vector<pid_t> found;
    for (const auto& [pid, cmd] : name) {
      if (!cmd.ends_with("WebKitWebProcess")) continue;
      for (pid_t p = parent[pid]; p > 1; p = parent[p]) {
        if (p == program) {
          found.push_back(pid);
          break;
        }
      }
    }
    return found;
  }

  fs::path root_;
};

TEST_F(ProgramTest, FlagsAndTheirExitStatuses) {
  struct Case {
    std::string flag;
    int status;
    std::string first_line;
  } cases[] = {{"-bogus", 2, "неизвестный флаг: -bogus"},
               {"-wait-pid=x", 2, "неверное значение \"x\" флага -wait-pid: ожидается целое число"},
               {"-h", 0, "Запуск " + std::string(VANTRELL_PROGRAM) + ":"},
               {"-h", 0, "Запуск " + std::string(VANTRELL_PROGRAM) + ":"}};
  // On probation after an update: a start that only reads its flags is not a start of the
  // build, so the count of the record stays as it is (three would put a previous build back).
  const fs::path record = root_ / "data/vantrell/update-pending.json";
  fs::create_directories(record.parent_path());
  const std::string written = std::string("{\n  \"from\": \"0.8.0\",\n  \"to\": \"") +
                              std::string(vantrell::version::kVersion) +
                              "\",\n  \"installation\": \"/nonexistent/Vantrell.AppImage\",\n"
                              "  \"backup\": \"/nonexistent/.Vantrell.AppImage.previous\",\n"
                              "  \"launches\": 2,\n  \"installedAt\": \"2026-12-16T09:00:00Z\"\n}";
  std::ofstream(record) << written;
  for (const Case& c : cases) {
    auto child = Child::Start({VANTRELL_PROGRAM, c.flag}, Env());
    ASSERT_TRUE(child) << child.error().Text();
    std::string err = Errors(*child);
    EXPECT_EQ(child->Wait(), c.status) << c.flag;
    EXPECT_EQ(err.substr(0, err.find('\n')), c.first_line) << err;
    EXPECT_NE(err.find("режим разработки: журнал в консоль"), std::string::npos) << err;
    EXPECT_NE(err.find("дождаться завершения прежней версии после обновления"), std::string::npos);
    // Only the flags' own names are Latin.
    std::string words = err;
    for (const std::string& own :
         {std::string(VANTRELL_PROGRAM), std::string("wait-pid"), std::string("-dev"),
          std::string("bogus"), std::string("\"x\"")}) {
      for (size_t at; (at = words.find(own)) != std::string::npos;) words.erase(at, own.size());
    }
    EXPECT_EQ(words.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << err;
  }
  EXPECT_EQ(ReadFile(record), written);
}

TEST_F(ProgramTest, WithoutHomeTheStartFailsInRussian) {
  auto env = Env();
  env["HOME"] = "";
  auto child = Child::Start({VANTRELL_PROGRAM}, env);
  ASSERT_TRUE(child) << child.error().Text();
  std::string err = Errors(*child);
  EXPECT_EQ(child->Wait(), 1);
  EXPECT_NE(err.find("определить домашний каталог: переменная $HOME не задана"), std::string::npos)
      << err;
}

TEST_F(ProgramTest, WithoutADisplayTheStartFailsAfterTheRuntimeClosed) {
  const std::string folder = LastWorkspace("Последнее");
  ASSERT_FALSE(folder.empty());
  auto env = Env();
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  auto child = Child::Start({VANTRELL_PROGRAM}, env);
  ASSERT_TRUE(child) << child.error().Text();
  std::string err = Errors(*child);
  EXPECT_EQ(child->Wait(), 1);
  EXPECT_EQ(err.rfind("Vantrell не запустился: запустить приложение: ", 0), 0u) << err;
  std::string log = Log();
  EXPECT_NE(log.find("открыто рабочее пространство"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(folder + "/.vantrell/workspace.db-wal"));
}

TEST_F(ProgramTest, ShowsTheWindowAndQuitsOnSigterm) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  auto child = Child::Start({VANTRELL_PROGRAM}, Env());
  ASSERT_TRUE(child) << child.error().Text();
  std::string window = WaitForWindow();
  ASSERT_FALSE(window.empty());
  EXPECT_NE(Geometry(window).find("Geometry: 1440x900"), std::string::npos);
  EXPECT_NE(Log().find("ядро запущено"), std::string::npos);
  child->Signal(SIGTERM);
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_NE(Log().find("приложение завершается"), std::string::npos);
}

// The embedded front end boots in the program's window. The restored workspace's name can
// reach the window title only through the page: its call answered by the back end, then
// its title message. In the developer mode WebKit writes the page's console to the
// program's console (standard error), where an uncaught exception, an unhandled rejection,
// a refused resource or a console.error shows as a "CONSOLE ... ERROR" line.
TEST_F(ProgramTest, TheFrontEndBootsAndItsCallsRoundTrip) {
#ifndef VANTRELL_FRONTEND_BUILT
  GTEST_SKIP() << "the front end is not built: the program carries its minimal page";
#endif
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  ASSERT_FALSE(LastWorkspace("Смоук").empty());
  auto child = Child::Start({VANTRELL_PROGRAM, "-dev"}, Env());
  ASSERT_TRUE(child) << child.error().Text();
  // Both streams are read to their end all along, so that the program never blocks on them.
  std::vector<std::string> out, err;
  std::thread out_reader([&] {
    while (auto line = child->ReadLine(120s)) out.push_back(*line);
  });
  std::thread err_reader([&] {
    while (auto line = child->ReadErrLine(120s)) err.push_back(*line);
  });
  std::string seen;
  const std::string window = WaitForWindow("Смоук — Vantrell", &seen);
  child->Signal(SIGTERM);
  const int status = child->Wait();
  out_reader.join();
  err_reader.join();

  std::string streams;
  for (const auto& l : err) streams += "err: " + l + "\n";
  for (const auto& l : out) streams += "out: " + l + "\n";
  EXPECT_FALSE(window.empty()) << "the page never set the workspace's title; last seen \"" << seen
                               << "\"\n"
                               << streams;
  EXPECT_EQ(status, 0);
  std::vector<std::string> errors;
  for (const auto* stream : {&err, &out}) {
    for (const std::string& line : *stream) {
      const size_t console = line.find("CONSOLE ");
      if (console != std::string::npos && line.find(" ERROR ", console) != std::string::npos) {
        errors.push_back(line);
      }
    }
  }
  EXPECT_THAT(errors, ::testing::IsEmpty());
}

// Closing the window as a user does, through the window manager, ends the program cleanly:
// nothing touches the window GTK freed on the way out (the build under test is the
// sanitizer's), and no GLib or GTK check fails.
TEST_F(ProgramTest, ClosingThroughTheWindowManagerEndsCleanly) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  auto wm = WindowManager();
  if (!wm) GTEST_SKIP() << "no window manager installed";
  for (int run = 0; run < 2; ++run) {
    auto program = Start({"-dev"});
    ASSERT_TRUE(program->child);
    const std::string window = WaitForWindow();
    ASSERT_FALSE(window.empty()) << program->Streams();
    const int status = CloseThroughTheManager(*program->child, window);
    program->child.reset();
    const std::string streams = program->Streams();
    EXPECT_EQ(status, 0) << streams;
    EXPECT_THAT(Faults(streams), ::testing::IsEmpty()) << "run " << run;
    EXPECT_NE(Log().find("приложение завершается"), std::string::npos);
  }
}

// The page's process killed: the window loads the page again, says so once, and the page
// finds the same workspace open (its name comes back to the title only through the page's
// calls to the back end).
TEST_F(ProgramTest, APageWhoseProcessDiedComesBackWithTheSameWorkspace) {
#ifndef VANTRELL_FRONTEND_BUILT
  GTEST_SKIP() << "the front end is not built: the program carries its minimal page";
#endif
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  auto wm = WindowManager();
  ASSERT_FALSE(LastWorkspace("Смоук").empty());
  auto program = Start({"-dev"});
  ASSERT_TRUE(program->child);
  const std::string titled = "Смоук — Vantrell";
  std::string window = WaitForWindow(titled);
  ASSERT_FALSE(window.empty()) << program->Streams();

  std::vector<pid_t> pages = PageProcesses(program->child->pid());
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(::kill(pages[0], SIGKILL), 0);
  EXPECT_FALSE(WaitForWindow("Страница перезапущена — Vantrell").empty());
  EXPECT_EQ(WaitForWindow(titled), window);
  std::vector<pid_t> after = PageProcesses(program->child->pid());
  EXPECT_EQ(after.size(), 1u);
  EXPECT_NE(after, pages);

  int status = -1;
  if (wm) {
    // The notice goes first, then the window.
    status = CloseThroughTheManager(*program->child, window);
  } else {
    program->child->Signal(SIGTERM);
    status = program->child->Wait();
  }
  program->child.reset();
  const std::string streams = program->Streams();
  EXPECT_EQ(status, 0) << streams;
  EXPECT_NE(Log().find("процесс страницы завершился"), std::string::npos);
}

#ifdef VANTRELL_X11
// From the moment the window maps until its page has drawn, what the screen shows is in the
// theme of the settings: the page's area shows the page's own background until the page
// draws (no shade of GTK's theme first), then the page in that theme, with the menu bar above
// in the theme too. Read back from the display, as the user sees it.
TEST_F(ProgramTest, TheWindowIsInTheSettingsThemeFromItsFirstFrame) {
#ifndef VANTRELL_FRONTEND_BUILT
  GTEST_SKIP() << "the front end is not built: the program carries its minimal page";
#endif
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });  // a window gone meanwhile
  ASSERT_FALSE(LastWorkspace("Смоук").empty());
  for (const std::string theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    fs::create_directories(root_ / "config/vantrell");
    std::ofstream(root_ / "config/vantrell/settings.json") << R"({"appearance":")" << theme
                                                           << R"("})";
    auto program = Start({});
    ASSERT_TRUE(program->child);
    std::vector<Frame> frames;
    Frame menu;
    bool drawn = false;
    Window w = 0;
    for (int i = 0; i < 6000 && !drawn; ++i) {  // a minute at most
      if (w == 0) w = FindWindowOf(d, DefaultRootWindow(d), program->child->pid(), 1000);
      if (w != 0) {
        Frame f = LookAt(d, w, kPageTop, 0, 3);
        // Until GTK first paints the window, the display shows it black: nothing of ours yet.
        if (f.ok && (f.background != 0 || f.colours > 1)) {
          if (frames.empty()) menu = LookAt(d, w, 0, 8, 1);
          frames.push_back(f);
          drawn = f.colours >= kDrawnColours;
        }
      }
      std::this_thread::sleep_for(10ms);  // sampling the screen, not a synchronisation
    }
    ASSERT_TRUE(drawn) << frames.size() << " frames, none with the page";
    ASSERT_TRUE(menu.ok);
    const bool dark = theme == "dark";
    // The front end's canvas colour of the theme (its design tokens' surface-canvas).
    const unsigned long canvas = dark ? 0x171a1b : 0xfbf8f2;
    EXPECT_EQ(Luma(menu.background) < 0.5, dark) << std::hex << menu.background;
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
      EXPECT_EQ(frames[i].background, canvas)
          << "frame " << i << " of " << frames.size() << ": #" << std::hex
          << frames[i].background;
    }
    EXPECT_EQ(Luma(frames.back().background) < 0.5, dark) << std::hex << frames.back().background;
    program->child->Signal(SIGTERM);
    EXPECT_EQ(program->child->Wait(), 0);
    program->child.reset();
  }
  XCloseDisplay(d);
}
#endif

TEST_F(ProgramTest, WaitsForThePreviousVersionBeforeTheWindow) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  auto sleeper = Child::Start({"/bin/sleep", "2"});
  ASSERT_TRUE(sleeper);
  std::atomic<bool> ended = false;
  // Reaped at once, so the program sees the id gone (a zombie still counts as alive).
  std::thread reaper([&] {
    sleeper->Wait();
    ended = true;
  });
  auto child =
      Child::Start({VANTRELL_PROGRAM, "-wait-pid=" + std::to_string(sleeper->pid())}, Env());
  ASSERT_TRUE(child) << child.error().Text();
  std::string window = WaitForWindow();
  bool ended_first = ended.load();
  reaper.join();
  EXPECT_FALSE(window.empty());
  EXPECT_TRUE(ended_first);
  child->Signal(SIGTERM);
  EXPECT_EQ(child->Wait(), 0);
}

}  // namespace
}  // namespace vantrell::testing
