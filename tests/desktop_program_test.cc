// The program itself as a child process: its flags and exit statuses, the start without a
// display, and (under scripts/with-display.sh) the main window, waiting for a previous
// version and quitting on SIGTERM. HOME and the XDG folders are temporary.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/app/runtime.h"
#include "internal/base/process.h"
#include "tests/child.h"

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
  // The shown main window's id, or "" when none showed within a minute.
  static std::string WaitForWindow() {
    for (int i = 0; i < 600; ++i) {
      auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), 10s);
      auto found = base::Run(ctx, {"xdotool", "search", "--onlyvisible", "--name", "^Vantrell$"});
      cancel();
      if (found && found->exit_code == 0 && !found->output.empty()) {
        return found->output.substr(0, found->output.find('\n'));
      }
      std::this_thread::sleep_for(100ms);  // polling an outside tool, not a synchronisation
    }
    return "";
  }
  static std::string Geometry(const std::string& window) {
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), 10s);
    auto out = base::Run(ctx, {"xdotool", "getwindowgeometry", window});
    cancel();
    return out ? out->output : "";
  }

  fs::path root_;
};

TEST_F(ProgramTest, FlagsAndTheirExitStatuses) {
  struct Case {
    std::string flag;
    int status;
  } cases[] = {{"-bogus", 2}, {"-wait-pid=x", 2}, {"-h", 0}};
  for (const Case& c : cases) {
    auto child = Child::Start({VANTRELL_PROGRAM, c.flag}, Env());
    ASSERT_TRUE(child) << child.error().Text();
    std::string err = Errors(*child);
    EXPECT_EQ(child->Wait(), c.status) << c.flag;
    EXPECT_NE(err.find("режим разработки: журнал в консоль"), std::string::npos) << err;
    EXPECT_NE(err.find("дождаться завершения прежней версии после обновления"), std::string::npos);
  }
}

TEST_F(ProgramTest, WithoutADisplayTheStartFailsAfterTheRuntimeClosed) {
  std::string folder;
  {
    auto rt = app::Runtime::Bootstrap(false, {}, [this](std::string_view n) { return Getenv(n); });
    ASSERT_TRUE(rt) << rt.error().Text();
    fs::create_directories(root_ / "home/work");
    auto ws = (*rt)->CreateWorkspace(base::Context::Background(), (root_ / "home/work").string(),
                                     "Последнее");
    ASSERT_TRUE(ws) << ws.error().Text();
    folder = ws->directory;
    ASSERT_TRUE((*rt)->Close());
  }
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
