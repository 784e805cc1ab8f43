// Installing in place with real files: locating the AppImage, the write probe, staging,
// swapping and restoring, the watched start of a successor, and the pending record.
#include "internal/platform/updater/install.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "internal/base/error.h"
#include "internal/base/syserr.h"
#include "internal/platform/updater/pending.h"
#include "internal/platform/updater/updater_testing.h"
#include "internal/testing/files.h"

namespace vantrell::platform::updater {
namespace {

using testing::ReadAll;
using testing::WriteAll;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Origin OriginOf(std::string exe, std::map<std::string, std::string> env) {
  return Origin{std::move(exe), [env](const char* name) {
                  auto it = env.find(name);
                  return it == env.end() ? std::string() : it->second;
                }};
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(dir_.At("app").c_str(), 0755), 0);
    WriteAll(app_.path, "old build");
    ASSERT_EQ(::chmod(app_.path.c_str(), 0755), 0);
  }
  std::string Archive(const testutil::TarWriter& tar) {
    std::string path = dir_.At("rel-" + std::to_string(++count_) + ".tar.gz");
    testutil::WriteFile(path, tar.Gzip());
    return path;
  }
  std::string NewBuild() {
    testutil::TarWriter tar;
    tar.Add("Vantrell.AppImage", '0', 0644, "new build");
    return Archive(tar);
  }

  testing::ScopedUmask umask_{022};
  testing::TempDir dir_{"vt-install"};
  Installation app_{dir_.At("app/Vantrell.AppImage"), Kind::kFile};
  int count_ = 0;
};

TEST_F(InstallTest, LocateTakesOnlyTheAppImageThisProgramRunsFrom) {
  std::string other = dir_.At("other.AppImage");
  WriteAll(other, "someone else's");
  const std::string not_updatable =
      "это приложение нельзя обновить на месте: на месте обновляется только AppImage, пакеты "
      "обновляет системный менеджер";
  struct Case {
    const char* name;
    Origin origin;
    std::string want;  // the path found, or the error text
  } cases[] = {
      {"no variable", OriginOf(app_.path, {}), not_updatable},
      {"same file", OriginOf(app_.path, {{"APPIMAGE", app_.path}}), app_.path},
      {"inherited from another AppImage", OriginOf(app_.path, {{"APPIMAGE", other}}),
       not_updatable},
      {"below APPDIR",
       OriginOf("/tmp/.mount_x/usr/bin/vantrell",
                {{"APPIMAGE", app_.path}, {"APPDIR", "/tmp/.mount_x"}}),
       app_.path},
      {"APPDIR elsewhere",
       OriginOf("/usr/bin/vantrell", {{"APPIMAGE", app_.path}, {"APPDIR", "/tmp/.mount_x"}}),
       not_updatable},
      {"no executable", OriginOf("", {{"APPIMAGE", app_.path}}),
       "это приложение нельзя обновить на месте: не удалось определить путь к приложению"},
  };
  for (const Case& c : cases) {
    auto found = LocateInstallation(c.origin);
    if (found) {
      EXPECT_EQ(found->path, c.want) << c.name;
      EXPECT_EQ(found->kind, Kind::kFile) << c.name;
    } else {
      EXPECT_EQ(found.error().Text(), c.want) << c.name;
      EXPECT_TRUE(base::Is(found.error(), ErrNotUpdatable)) << c.name;
    }
  }
}

TEST_F(InstallTest, WritableProbesTheFolderAndFailsWithoutPermission) {
  EXPECT_TRUE(app_.Writable().has_value());
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir_.At("app") + "' | grep write)\"").c_str()), 0);
  // Root writes anywhere: the refusal is seen by an unprivileged child.
  ASSERT_EQ(::chmod(dir_.At("app").c_str(), 0555), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto st = app_.Writable();
    bool ok = !st && base::Is(st.error(), ErrNotUpdatable) &&
              st.error().Text() ==
                  "это приложение нельзя обновить на месте: нет прав на запись в " + dir_.At("app");
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod(dir_.At("app").c_str(), 0755);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(InstallTest, StageSwapAndRestoreExchangeTheBuilds) {
  // A staging folder and a backup left by an earlier attempt are replaced.
  ASSERT_EQ(::mkdir(app_.Sibling("update").c_str(), 0755), 0);
  WriteAll(app_.Sibling("update") + "/stale", "x");
  WriteAll(app_.Sibling("previous"), "stale backup");

  auto staged = app_.Stage(NewBuild());
  ASSERT_TRUE(staged.has_value()) << staged.error().Text();
  EXPECT_EQ(*staged, app_.Sibling("update") + "/Vantrell.AppImage");
  EXPECT_EQ(testing::ModeOf(*staged), 0755u);

  auto backup = app_.Swap(*staged);
  ASSERT_TRUE(backup.has_value()) << backup.error().Text();
  EXPECT_EQ(*backup, dir_.At("app/.Vantrell.AppImage.previous"));
  EXPECT_EQ(ReadAll(app_.path), "new build");
  EXPECT_EQ(ReadAll(*backup), "old build");
  EXPECT_FALSE(Exists(app_.Sibling("update")));

  auto restored = app_.Restore(*backup);
  ASSERT_TRUE(restored.has_value()) << restored.error().Text();
  EXPECT_EQ(ReadAll(app_.path), "old build");
  EXPECT_FALSE(Exists(*backup));
  EXPECT_FALSE(Exists(app_.Sibling("failed")));
}

TEST_F(InstallTest, StageRefusesArchivesWithoutOneApplication) {
  testutil::TarWriter two, folder, link;
  two.Add("a", '0', 0755, "a");
  two.Add("b", '0', 0755, "b");
  folder.Add("Vantrell/", '5', 0755);
  link.Add("Vantrell.AppImage", '2', 0777, "", "elsewhere");
  for (const auto* tar : {&two, &folder, &link}) {
    auto staged = app_.Stage(Archive(*tar));
    ASSERT_FALSE(staged.has_value());
    EXPECT_TRUE(base::Is(staged.error(), ErrNoApplication)) << staged.error().Text();
    EXPECT_FALSE(Exists(app_.Sibling("update")));
  }
  EXPECT_EQ(ReadAll(app_.path), "old build");
}

TEST_F(InstallTest, RestoreNeverLeavesTheInstallationMissing) {
  // No backup: nothing moves.
  auto missing = app_.Restore(app_.Sibling("previous"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Text().starts_with("вернуть прежнюю версию: "))
      << missing.error().Text();
  EXPECT_EQ(ReadAll(app_.path), "old build");

  // The installation missing: the backup still moves in.
  WriteAll(app_.Sibling("previous"), "backup");
  ASSERT_EQ(::unlink(app_.path.c_str()), 0);
  auto restored = app_.Restore(app_.Sibling("previous"));
  ASSERT_TRUE(restored.has_value()) << restored.error().Text();
  EXPECT_EQ(ReadAll(app_.path), "backup");
}

TEST_F(InstallTest, LaunchFailsForABuildThatEndsAtOnce) {
  std::string quick = dir_.At("quick.sh"), slow = dir_.At("slow.sh");
  WriteAll(quick, "#!/bin/sh\nexit 0\n");
  WriteAll(slow, "#!/bin/sh\nexec sleep 30\n");
  ::chmod(quick.c_str(), 0755);
  ::chmod(slow.c_str(), 0755);

  auto ended = Installation{quick, Kind::kFile}.Launch({"-wait-pid=1"}, std::chrono::seconds(2));
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().Text(),
            "запустить приложение: приложение завершилось сразу после запуска");

  auto missing = Installation{dir_.At("none"), Kind::kFile}.Launch({});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Text().starts_with("запустить приложение: "))
      << missing.error().Text();

  // A file that is no program for this system: the cause in the user's words, the errno kept.
  std::string garbage = dir_.At("garbage");
  WriteAll(garbage, std::string(64, '\x7f'));
  ::chmod(garbage.c_str(), 0755);
  auto not_a_program = Installation{garbage, Kind::kFile}.Launch({});
  ASSERT_FALSE(not_a_program.has_value());
  EXPECT_EQ(not_a_program.error().Text(),
            "запустить приложение: " + garbage + ": файл не является программой для этой системы");
  EXPECT_EQ(base::Errno(not_a_program.error()), ENOEXEC);

  auto pid = SpawnWatched(slow, {}, std::chrono::milliseconds(300));
  ASSERT_TRUE(pid.has_value()) << pid.error().Text();
  ::kill(*pid, SIGKILL);
  int status = 0;
  EXPECT_EQ(::waitpid(*pid, &status, 0), *pid);
}

TEST_F(InstallTest, PendingRecordRoundTripsAndChecksItsBackup) {
  std::string path = dir_.At("data/vantrell/update-pending.json");
  EXPECT_FALSE(ReadPending(path)->has_value());
  EXPECT_TRUE(RemovePending(path).has_value());

  Pending p{"0.9.0",   "0.9.1",
            app_.path, app_.Sibling("previous"),
            2,         base::Time::FromUnix(1735725600, 123456789, 3 * 3600)};
  ASSERT_TRUE(WritePending(path, p).has_value());
  EXPECT_EQ(testing::ModeOf(path), 0600u);
  EXPECT_EQ(testing::ModeOf(dir_.At("data/vantrell")), 0700u);
  std::string text = ReadAll(path);
  EXPECT_EQ(text.substr(0, 20), "{\n  \"from\": \"0.9.0\",");
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find("\"installedAt\": \"2025-01-01T13:00:00.123456789+03:00\""),
            std::string::npos)
      << text;
  auto back = ReadPending(path);
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ(**back, p);
  EXPECT_TRUE(p.CheckBackup().has_value());

  Pending foreign = p;
  foreign.backup = dir_.path();
  ASSERT_FALSE(foreign.CheckBackup().has_value());
  EXPECT_EQ(foreign.CheckBackup().error().Text(), "чужой путь резервной копии: " + dir_.path());

  WriteAll(path, "not json");
  auto bad = ReadPending(path);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("разобрать сведения об установке обновления: "));
  EXPECT_TRUE(RemovePending(path).has_value());
  EXPECT_FALSE(Exists(path));
}

}  // namespace
}  // namespace vantrell::platform::updater
