#include "internal/platform/paths/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "internal/testing/files.h"

namespace vantrell::platform::paths {
namespace {

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override { env_["HOME"] = home_; }
  Getenv Env() const {
    return [this](std::string_view name) {
      auto it = env_.find(std::string(name));
      return it == env_.end() ? std::string() : it->second;
    };
  }
  static mode_t Mode(const std::string& p) {
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(p))) << p;
    return vantrell::testing::ModeOf(p);
  }

  vantrell::testing::ScopedUmask umask_{077};
  vantrell::testing::TempDir tmp_{"vt-paths"};
  std::string home_ = tmp_.path();
  std::map<std::string, std::string> env_;
};

TEST_F(PathsTest, DefaultsUnderHome) {
  ::umask(022);  // the folders are private whatever the mask allows
  auto l = Resolve(Env());
  ASSERT_TRUE(l) << l.error().Text();
  const std::string& h = home_;
  EXPECT_EQ(l->Home, h);
  EXPECT_EQ(l->Data, h + "/.local/share/vantrell");
  EXPECT_EQ(l->Config, h + "/.config/vantrell");
  EXPECT_EQ(l->Cache, h + "/.cache/vantrell");
  EXPECT_EQ(l->Logs, h + "/.local/share/vantrell/logs");
  EXPECT_EQ(l->ConfigFile(), h + "/.config/vantrell/settings.json");
  EXPECT_EQ(l->RecentWorkspacesFile(), h + "/.config/vantrell/recent-workspaces.json");
  EXPECT_EQ(l->WorkspaceStates(), h + "/.local/share/vantrell/workspaces");
  EXPECT_EQ(l->DefaultWorkspacesLocation(), h + "/Documents/Vantrell");
  EXPECT_EQ(l->Certificates(), h + "/.local/share/vantrell/Certificates");
  EXPECT_EQ(l->UpdatePendingFile(), h + "/.local/share/vantrell/update-pending.json");
  EXPECT_EQ(l->Updates(), h + "/.cache/vantrell/updates");
  for (const std::string& d : {l->Data, l->Config, l->Cache, l->Logs}) {
    EXPECT_EQ(Mode(d), 0700u) << d;
  }
  // Only the layout's folders are made: nothing for the derived paths.
  EXPECT_FALSE(std::filesystem::exists(l->WorkspaceStates()));
  EXPECT_FALSE(std::filesystem::exists(h + "/Documents"));
}

TEST_F(PathsTest, XdgVariables) {
  env_["XDG_DATA_HOME"] = "";  // empty counts as unset
  env_["XDG_CONFIG_HOME"] = home_ + "/cfg//x/";
  env_["XDG_CACHE_HOME"] = home_ + "/c";
  auto l = Resolve(Env());
  ASSERT_TRUE(l) << l.error().Text();
  EXPECT_EQ(l->Data, home_ + "/.local/share/vantrell");
  EXPECT_EQ(l->Config, home_ + "/cfg/x/vantrell");
  EXPECT_EQ(l->Cache, home_ + "/c/vantrell");
  EXPECT_EQ(Mode(home_ + "/cfg"), 0700u);  // missing parents too
}

TEST_F(PathsTest, RelativeVariablesAreIgnored) {
  std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir(home_.c_str()), 0);
  env_["XDG_CACHE_HOME"] = "rel/cache";
  env_["XDG_DATA_HOME"] = "./data";
  env_["XDG_CONFIG_HOME"] = "~/cfg";
  auto l = Resolve(Env());
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  ASSERT_TRUE(l) << l.error().Text();
  EXPECT_EQ(l->Cache, home_ + "/.cache/vantrell");
  EXPECT_EQ(l->Data, home_ + "/.local/share/vantrell");
  EXPECT_EQ(l->Config, home_ + "/.config/vantrell");
  EXPECT_FALSE(std::filesystem::exists(home_ + "/rel"));
  EXPECT_FALSE(std::filesystem::exists(home_ + "/data"));
  EXPECT_FALSE(std::filesystem::exists(home_ + "/~"));
}

TEST_F(PathsTest, AMissingHomeIsNotMade) {
  env_["HOME"] = home_ + "/gone";
  auto l = Resolve(Env());
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().Text().rfind("определить домашний каталог: ", 0), 0u) << l.error().Text();
  EXPECT_FALSE(std::filesystem::exists(home_ + "/gone"));

  std::ofstream(home_ + "/file") << "x";
  env_["HOME"] = home_ + "/file";
  l = Resolve(Env());
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().Text().rfind("определить домашний каталог: ", 0), 0u) << l.error().Text();
}

TEST_F(PathsTest, ExistingFoldersKeepTheirMode) {
  std::filesystem::create_directories(home_ + "/.config/vantrell");
  ASSERT_EQ(::chmod((home_ + "/.config/vantrell").c_str(), 0755), 0);
  ASSERT_TRUE(Resolve(Env()));
  EXPECT_EQ(Mode(home_ + "/.config/vantrell"), 0755u);
}

TEST_F(PathsTest, Failures) {
  env_["HOME"] = "";
  auto l = Resolve(Env());
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().Text(), "определить домашний каталог: переменная $HOME не задана");

  // A file where the logs folder belongs.
  env_["HOME"] = home_;
  std::filesystem::create_directories(home_ + "/.local/share/vantrell");
  std::ofstream(home_ + "/.local/share/vantrell/logs") << "x";
  l = Resolve(Env());
  ASSERT_FALSE(l);
  std::string logs = home_ + "/.local/share/vantrell/logs";
  EXPECT_EQ(l.error().Text(),
            "создать каталог " + logs + ": создать папку " + logs + ": это не папка");

  // The folders are made in order: a blocked Config stops before Cache.
  std::filesystem::remove_all(home_);
  std::filesystem::create_directories(home_);
  std::ofstream(home_ + "/.config") << "x";
  l = Resolve(Env());
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().Text().rfind("создать каталог " + home_ + "/.config/vantrell: ", 0), 0u)
      << l.error().Text();
  EXPECT_TRUE(std::filesystem::exists(home_ + "/.local/share/vantrell"));
  EXPECT_FALSE(std::filesystem::exists(home_ + "/.cache"));
}

TEST_F(PathsTest, ProcessEnvironment) {
  const char* names[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved[n] = v ? std::optional<std::string>(v) : std::nullopt;
    ::unsetenv(n);
  }
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", "", 1);
  auto l = Resolve();
  for (const auto& [n, v] : saved) {
    if (v)
      ::setenv(n.c_str(), v->c_str(), 1);
    else
      ::unsetenv(n.c_str());
  }
  ASSERT_TRUE(l) << l.error().Text();
  EXPECT_EQ(l->ConfigFile(), home_ + "/.config/vantrell/settings.json");
  EXPECT_EQ(l->Cache, home_ + "/.cache/vantrell");
}

TEST(PathsLogFileNameTest, LocalDate) {
  // 2024-03-04T22:30:00Z is already the 5th in Moscow.
  base::Time t = base::Time::FromUnix(1709591400, 0, 3 * 3600);
  EXPECT_EQ(LogFileName(t), "vantrell-2024-03-05.log");
  EXPECT_EQ(LogFileName(t.Utc()), "vantrell-2024-03-04.log");
  Layout l;
  l.Logs = "/d/logs";
  EXPECT_EQ(l.LogFile(t), "/d/logs/vantrell-2024-03-05.log");
}

}  // namespace
}  // namespace vantrell::platform::paths
