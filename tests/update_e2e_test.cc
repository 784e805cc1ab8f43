// Self-update end to end: the harness installed as "Vantrell.AppImage" finds the next-version
// harness on the loopback update server, published by the release tool as an AppImage,
// downloads, installs and restarts into it; the new build confirms itself, or fails to start
// and is rolled back. AppImages run extracted (as where FUSE is missing). This test is the
// subreaper of every successor, so it reaps them and sees their exit statuses.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "internal/app/update_state.h"
#include "internal/base/base64.h"
#include "internal/base/json.h"
#include "internal/domain/update/manifest.h"
#include "internal/platform/updater/download.h"
#include "internal/platform/updater/install.h"
#include "internal/platform/updater/updater_testing.h"
#include "tests/child.h"

namespace vantrell::testing {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
namespace updater = platform::updater;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The SHA-256 of a file (the builds are large: never compared as strings).
std::string Digest(const fs::path& p) {
  auto d = updater::FileSHA256(p.string());
  return d ? *d : "missing " + p.string();
}

// Polls `done` every 100 ms for at most `limit`.
bool Eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// Reaps the next ended child other than the ones the test holds as Child objects: a
// successor this process inherited as subreaper. Its exit status, or -1 after `limit`.
int ReapOrphan(std::chrono::seconds limit) {
  int code = -1;
  Eventually(
      [&] {
        int status = 0;
        pid_t got = ::waitpid(-1, &status, WNOHANG);
        if (got <= 0) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit);
  return code;
}

// A record written by hand: `to`, `backup`, `launches` as given, the rest as an install writes.
void WriteRecord(const fs::path& path, const std::string& to, const fs::path& installation,
                 const fs::path& backup, int launches) {
  fs::create_directories(path.parent_path());
  json::Object o;
  o["from"] = to == "0.9.0" ? "0.8.0" : "0.9.0";
  o["to"] = to;
  o["installation"] = installation.string();
  o["backup"] = backup.string();
  o["launches"] = launches;
  o["installedAt"] = "2026-12-16T09:00:00Z";
  std::ofstream(path) << json::Write(o, json::Indent::kTwoSpaces);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

class UpdateEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    RemoveStale();
    root_ = fs::temp_directory_path() /
            ("vt-update-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    for (const char* d : {"home", "app", "feed", "tmp"}) fs::create_directories(root_ / d);
    app_ = root_ / "app/Vantrell.AppImage";
    fs::copy_file(VANTRELL_HARNESS, app_);
    public_key_ = PublicKeyText();
    ASSERT_EQ(public_key_.size(), 44u);
  }
  void TearDown() override {
    // What the processes wrote, for the failure's report: the folder goes with the test.
    if (HasFailure()) {
      std::cerr << "ready lines:\n" << ReadFile(root_ / "ready.log") << "program log:\n" << Log();
    }
    EndOrphans();
    feed_.reset();
    fs::remove_all(root_);
  }

  // Folders of earlier runs that ended before their clean-up (the builds are large).
  static void RemoveStale() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path(), ec)) {
      const std::string name = e.path().filename().string();
      if (!name.starts_with("vt-update-")) continue;
      pid_t owner = static_cast<pid_t>(std::atoi(name.c_str() + 10));
      if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH)
        fs::remove_all(e.path(), ec);
    }
  }
  // Successors still running after a failed test: killed and reaped, so none outlives the
  // test or writes into its folder.
  static void EndOrphans() {
    for (pid_t pid : ChildrenOf(::getpid())) ::kill(pid, SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  // The running processes whose parent is `parent`.
  static std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      pid_t pid = static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
      if (pid <= 0) continue;
      std::string stat = ReadFile(e.path() / "stat");
      size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state = 0;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (ppid == parent) out.push_back(pid);
    }
    return out;
  }

  // Publishes `build` as release `version` with the release tool, signed by the test's key,
  // into `out` (the feed, served with `flags`, unless another folder is named). `restamp`
  // publishes the build under that version; otherwise it must carry it.
  void Publish(const fs::path& build, std::vector<std::string> flags = {},
               const std::string& version = "0.9.1", bool restamp = false, fs::path out = {}) {
    const bool to_feed = out.empty();
    if (to_feed) out = root_ / "feed";
    // The fastest levels: the sanitizer build is large, and the levels are not under test.
    std::string cmd = "GZIP_LEVEL=1 SQUASHFS_LEVEL=1 '" + std::string(VANTRELL_RELEASE_SCRIPT) +
                      "' --program '" + build.string() + "' --version " + version +
                      (restamp ? " --restamp" : "") + " --runtime '" VANTRELL_APPIMAGE_RUNTIME
                      "' --key '" + Key().string() + "' --out '" + out.string() + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    if (!to_feed) return;
    published_ = out / ("Vantrell-" + version + "-x86_64.AppImage");
    if (!feed_) feed_.emplace(root_.string(), std::move(flags));
  }
  // The signing key of this test's releases (made once), its public half in the form the
  // program takes.
  fs::path Key() {
    fs::path key = root_ / "release-key.pem";
    if (!fs::exists(key)) {
      std::string cmd = "openssl genpkey -algorithm ed25519 -out '" + key.string() + "'";
      EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    return key;
  }
  std::string PublicKeyText() {
    std::FILE* f = std::fopen(Key().c_str(), "r");
    if (f == nullptr) return "";
    EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (pkey == nullptr) return "";
    unsigned char raw[32];
    size_t len = sizeof raw;
    bool ok = EVP_PKEY_get_raw_public_key(pkey, raw, &len) == 1 && len == 32;
    EVP_PKEY_free(pkey);
    return ok ? base::Base64Encode(std::string_view(reinterpret_cast<char*>(raw), 32)) : "";
  }

  std::map<std::string, std::string> Env() const {
    std::map<std::string, std::string> env = {
        {"HOME", (root_ / "home").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_CACHE_HOME", (root_ / "cache").string()},
        {"APPIMAGE", appimage_.empty() ? app_.string() : appimage_.string()},
        {"APPDIR", ""},
        {"VANTRELL_UPDATE_FEED", feed_ ? feed_->Url("/feed/") : ""},
        {"VANTRELL_HARNESS_FEED_KEYS", keys_ ? public_key_ : ""},
        {"VANTRELL_HARNESS_READY", (root_ / "ready.log").string()},
        {"VANTRELL_HARNESS_FAIL_START", fail_start_ ? "1" : ""},
        {"VANTRELL_HARNESS_CRASH_AFTER_WAIT", crash_after_wait_},
        {"APPIMAGE_EXTRACT_AND_RUN", "1"},
        {"TMPDIR", (root_ / "tmp").string()}};
    return env;
  }
  fs::path Data() const { return root_ / "data/vantrell"; }
  fs::path Record() const { return Data() / "update-pending.json"; }
  fs::path Backup() const { return root_ / "app/.Vantrell.AppImage.previous"; }
  std::string Log() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Data() / "logs", ec)) all += ReadFile(e.path());
    return all;
  }
  int64_t Launches() const {
    auto v = json::Parse(ReadFile(Record()));
    return v && v->is_object() ? v->as_object().at("launches").to_number<int64_t>() : -1;
  }

  // The installed application, serving; its bridge.
  std::optional<Child> Launch(std::string* bridge) {
    auto child = Child::Start({app_.string(), "serve"}, Env());
    EXPECT_TRUE(child) << child.error().Text();
    if (!child) return std::nullopt;
    auto line = child->ReadLine();
    if (line && bridge != nullptr) {
      auto ready = json::Parse(*line);
      if (ready && ready->is_object()) *bridge = std::string(ready->at("bridge").as_string());
    }
    return std::move(*child);
  }
  // The bridge of the ready line number `n` (from 1) of the ready record.
  std::string ReadyBridge(size_t n, int* pid) {
    std::string bridge;
    Eventually(
        [&] {
          std::istringstream in(ReadFile(root_ / "ready.log"));
          std::string line;
          for (size_t i = 0; i < n && std::getline(in, line); ++i) {
            if (i + 1 < n) continue;
            auto v = json::Parse(line);
            if (!v || !v->is_object()) return false;
            bridge = std::string(v->at("bridge").as_string());
            *pid = static_cast<int>(v->at("pid").to_number<int64_t>());
          }
          return !bridge.empty();
        },
        std::chrono::seconds(60));
    return bridge;
  }

  json::Value Call(const std::string& bridge, const std::string& method, std::string args = "[]") {
    auto child = Child::Start({VANTRELL_HARNESS, "call", bridge, method, args}, Env());
    EXPECT_TRUE(child);
    std::string out = child->ReadRest();
    child->Wait();
    auto v = json::Parse(out);
    if (!v) return json::Value(std::string(out));
    return *v;
  }
  static json::Value At(const json::Value& v, std::string_view key) {
    if (!v.is_object() || !v.as_object().contains(key)) return nullptr;
    return v.as_object().at(key);
  }
  // The error text of a failed call ("" for a result).
  static std::string ErrorOf(const json::Value& v) {
    if (!v.is_string()) return "";
    std::string text(v.as_string());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.starts_with("error: ") ? text.substr(7) : text;
  }
  // A build that ends as soon as it starts, as the staged release.
  void PublishABuildThatExits() { Publish(VANTRELL_EXITS_AT_ONCE); }
  std::string Field(const json::Value& v, std::string_view key) {
    if (!v.is_object() || !v.as_object().contains(key)) return "<none>";
    return json::Write(v.as_object().at(key), json::Indent::kNone);
  }

  // Check, the download, and the installation; the old process has ended with 0. The new
  // build runs from here and confirms itself 20 s after its start, deleting the record and
  // the backup: the record is read at once and the backup kept under another name, so that
  // CheckInstalled can look at both however long the machine takes.
  void Install() {
    Publish(VANTRELL_HARNESS_NEXT);
    std::string bridge;
    auto first = Launch(&bridge);
    ASSERT_TRUE(first && !bridge.empty());
    json::Value checked = Call(bridge, "UpdateService.Check");
    EXPECT_EQ(Field(At(checked, "release"), "version"), "\"0.9.1\"")
        << json::Write(checked, json::Indent::kNone);
    EXPECT_EQ(Field(checked, "installable"), "true") << json::Write(checked, json::Indent::kNone);
    ASSERT_TRUE(Eventually(
        [&] { return Field(Call(bridge, "UpdateService.State"), "status") == "\"ready\""; },
        std::chrono::seconds(300)));
    EXPECT_TRUE(fs::exists(root_ / "cache/vantrell/updates/Vantrell-0.9.1-linux-amd64.tar.gz"));
    EXPECT_EQ(json::Write(Call(bridge, "UpdateService.Install"), json::Indent::kNone), "null");
    EXPECT_EQ(first->Wait(std::chrono::seconds(60)), 0);
    record_ = ReadFile(Record());
    record_perms_ = fs::status(Record()).permissions() & fs::perms::all;
    std::error_code linked;
    fs::create_hard_link(Backup(), root_ / "previous-seen", linked);
    EXPECT_FALSE(linked) << linked.message();
  }
  // What the installation left, as Install found it.
  void CheckInstalled() {
    EXPECT_EQ(record_perms_, static_cast<fs::perms>(0600));
    EXPECT_NE(record_.find("\"from\": \"0.9.0\""), std::string::npos) << record_;
    EXPECT_NE(record_.find("\"to\": \"0.9.1\""), std::string::npos) << record_;
    EXPECT_TRUE(!record_.empty() && record_.back() != '\n') << record_;  // no final newline
    EXPECT_EQ(Digest(root_ / "previous-seen"), Digest(VANTRELL_HARNESS));
    EXPECT_EQ(Digest(app_), Digest(published_));
    EXPECT_EQ(fs::status(app_).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    EXPECT_FALSE(fs::exists(root_ / "cache/vantrell/updates/Vantrell-0.9.1-linux-amd64.tar.gz"));
    EXPECT_NE(Log().find("обновление установлено, приложение перезапускается"), std::string::npos);
  }

  // The state an installation leaves: the new build in place, the old one as the backup,
  // the record as written before the swap.
  void Installed(const fs::path& next, int launches) {
    fs::copy_file(VANTRELL_HARNESS, Backup());
    fs::copy_file(next, app_, fs::copy_options::overwrite_existing);
    WriteRecord(Record(), "0.9.1", app_, Backup(), launches);
  }
  // A process id that names no running process any more.
  static pid_t EndedPid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
  }
  // Nothing of an installation beside the application.
  void CheckNothingLeft(const std::string& step) {
    for (const char* sibling : {".Vantrell.AppImage.update", ".Vantrell.AppImage.previous",
                                ".Vantrell.AppImage.failed"}) {
      EXPECT_FALSE(fs::exists(root_ / "app" / sibling)) << step << ": " << sibling;
    }
  }

  fs::path root_;
  fs::path app_;
  fs::path appimage_;  // what APPIMAGE names when not the installed file
  std::string public_key_;
  fs::path published_;  // the AppImage of the release the feed offers
  bool keys_ = true;
  std::optional<updater::testutil::FeedServer> feed_;
  bool fail_start_ = false;
  std::string crash_after_wait_;  // the version that crashes once its predecessor has ended
  std::string record_;            // the record as the installation wrote it
  fs::perms record_perms_ = fs::perms::none;
};

TEST_F(UpdateEndToEndTest, InstallsRestartsAndConfirmsTheNewBuild) {
  Install();
  int pid = 0;
  std::string bridge = ReadyBridge(2, &pid);
  ASSERT_FALSE(bridge.empty());
  // The successor counted its start before its ready line; its confirmation is 20 s away.
  EXPECT_EQ(Launches(), 1);
  // A second instance of the new build meanwhile (a second click on the launcher) counts
  // nothing and leaves the probation to the first.
  {
    auto second = Launch(nullptr);
    ASSERT_TRUE(second);
    EXPECT_EQ(Launches(), 1);
    ::kill(second->pid(), SIGTERM);
    EXPECT_EQ(second->Wait(std::chrono::seconds(60)), 0);
  }
  CheckInstalled();
  json::Value info = Call(bridge, "SystemService.Info");
  EXPECT_EQ(Field(At(info, "build"), "version"), "\"0.9.1\"");
  // The confirmation logs once record and backup are gone, then announces its outcome.
  ASSERT_TRUE(Eventually([&] { return Log().find("обновление подтверждено") != std::string::npos; },
                         std::chrono::seconds(60)));
  EXPECT_FALSE(fs::exists(Record()));
  EXPECT_FALSE(fs::exists(Backup()));
  EXPECT_TRUE(Eventually(
      [&] {
        return Field(Call(bridge, "UpdateService.State"), "outcome") ==
               R"({"kind":"installed","from":"0.9.0","version":"0.9.1"})";
      },
      std::chrono::seconds(60)));
  Call(bridge, "UpdateService.DismissOutcome");
  EXPECT_EQ(Field(Call(bridge, "UpdateService.State"), "outcome"), "null");
  ::kill(pid, SIGTERM);
  EXPECT_EQ(ReapOrphan(std::chrono::seconds(60)), 0);
}

TEST_F(UpdateEndToEndTest, ANewBuildThatFailsToStartIsRolledBack) {
  fail_start_ = true;
  Install();
  CheckInstalled();
  EXPECT_EQ(ReapOrphan(std::chrono::seconds(60)), 1);  // the successor
  EXPECT_EQ(Launches(), 1);
  EXPECT_TRUE(fs::exists(Backup()));
  auto second = Launch(nullptr);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Wait(), 1);
  EXPECT_EQ(Launches(), 2);
  auto third = Launch(nullptr);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->Wait(), 0);
  EXPECT_EQ(Digest(app_), Digest(VANTRELL_HARNESS));
  EXPECT_FALSE(fs::exists(root_ / "app/.Vantrell.AppImage.failed"));

  int pid = 0;
  std::string bridge = ReadyBridge(2, &pid);  // the restored build
  ASSERT_FALSE(bridge.empty());
  EXPECT_FALSE(fs::exists(Record()));
  EXPECT_FALSE(fs::exists(Backup()));
  EXPECT_NE(ReadFile(root_ / "config/vantrell/settings.json").find("\"skippedVersion\": \"0.9.1\""),
            std::string::npos);
  EXPECT_EQ(Field(Call(bridge, "UpdateService.State"), "outcome"),
            R"({"kind":"rolled-back","from":"0.9.1","version":"0.9.0"})");
  std::string log = Log();
  size_t at = log.find("новая версия не запустилась, возвращается прежняя");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(log.find("\"launches\":2", at), std::string::npos);
  size_t downloads = feed_->Requests().size();
  json::Value checked = Call(bridge, "UpdateService.Check");
  EXPECT_EQ(Field(At(checked, "release"), "skipped"), "true");
  EXPECT_EQ(feed_->Requests().size(), downloads + 1);  // the channel document only
  ::kill(pid, SIGTERM);
  EXPECT_EQ(ReapOrphan(std::chrono::seconds(60)), 0);
}

TEST_F(UpdateEndToEndTest, WithoutAFeedOrItsKeysUpdatesAreDisabled) {
  std::string bridge;
  auto app = Launch(&bridge);
  ASSERT_TRUE(app && !bridge.empty());
  EXPECT_EQ(json::Write(Call(bridge, "UpdateService.State"), json::Indent::kNone),
            R"({"status":"disabled","current":"0.9.0","release":null,"downloaded":0,"total":0,)"
            R"("checkedAt":null,"error":"","installable":false,"installProblem":"",)"
            R"("outcome":null})");
  EXPECT_EQ(ErrorOf(Call(bridge, "UpdateService.Check")), app::ErrUpdatesDisabled.Text());
  EXPECT_EQ(json::Write(Call(bridge, "UpdateService.Activity"), json::Indent::kNone), "[]");
  app->CloseStdin();
  EXPECT_EQ(app->Wait(), 0);

  // A feed without keys to check it with.
  feed_.emplace(root_.string());
  keys_ = false;
  bridge.clear();
  auto without_keys = Launch(&bridge);
  ASSERT_TRUE(without_keys && !bridge.empty());
  EXPECT_EQ(Field(Call(bridge, "UpdateService.State"), "status"), "\"disabled\"");
  EXPECT_NE(Log().find(R"("level":"ERROR","msg":"ключи проверки обновлений не заданы")"),
            std::string::npos)
      << Log();
  without_keys->CloseStdin();
  EXPECT_EQ(without_keys->Wait(), 0);
  EXPECT_TRUE(feed_->Requests().empty());
}

TEST_F(UpdateEndToEndTest, ACheckDuringADownloadReportsItAndInstallWaitsForTheEnd) {
  // 256 KiB a second: the large build takes minutes to arrive.
  Publish(VANTRELL_HARNESS_NEXT, {"--rate", "262144"});
  std::string bridge;
  auto app = Launch(&bridge);
  ASSERT_TRUE(app && !bridge.empty());
  json::Value first = Call(bridge, "UpdateService.Check");
  EXPECT_EQ(ErrorOf(first), "");
  ASSERT_TRUE(Eventually(
      [&] { return Field(Call(bridge, "UpdateService.State"), "status") == "\"downloading\""; },
      std::chrono::seconds(60)));
  json::Value again = Call(bridge, "UpdateService.Check");
  EXPECT_EQ(Field(again, "status"), "\"downloading\"") << json::Write(again, json::Indent::kNone);
  EXPECT_EQ(Field(again, "error"), "\"\"");
  EXPECT_EQ(ErrorOf(Call(bridge, "UpdateService.Install")), app::ErrNotDownloaded.Text());
  EXPECT_EQ(Field(Call(bridge, "UpdateService.State"), "status"), "\"downloading\"");
  // A quit during the download ends in order.
  app->CloseStdin();
  EXPECT_EQ(app->Wait(), 0);
  EXPECT_EQ(Digest(app_), Digest(VANTRELL_HARNESS));
}

TEST_F(UpdateEndToEndTest, AnAppImageVariableNamingAnotherFileIsNotUpdatable) {
  PublishABuildThatExits();
  appimage_ = root_ / "app/Other.AppImage";
  fs::copy_file(VANTRELL_EXITS_AT_ONCE, appimage_);
  std::string bridge;
  auto app = Launch(&bridge);
  ASSERT_TRUE(app && !bridge.empty());
  json::Value checked = Call(bridge, "UpdateService.Check");
  EXPECT_EQ(Field(At(checked, "release"), "version"), "\"0.9.1\"");
  EXPECT_EQ(Field(checked, "installable"), "false");
  EXPECT_EQ(Field(checked, "installProblem"),
            "\"" + updater::ErrNotUpdatable.Text() +
                ": на месте обновляется только AppImage, пакеты обновляет системный менеджер\"");
  app->CloseStdin();
  EXPECT_EQ(app->Wait(), 0);
}

TEST_F(UpdateEndToEndTest, ANewBuildThatExitsAtOnceIsNotInstalled) {
  PublishABuildThatExits();
  std::string bridge;
  auto app = Launch(&bridge);
  ASSERT_TRUE(app && !bridge.empty());
  EXPECT_EQ(Field(Call(bridge, "UpdateService.Check"), "installable"), "true");
  ASSERT_TRUE(Eventually(
      [&] { return Field(Call(bridge, "UpdateService.State"), "status") == "\"ready\""; },
      std::chrono::seconds(60)));
  EXPECT_NE(ErrorOf(Call(bridge, "UpdateService.Install"))
                .find("запустить приложение: приложение завершилось сразу после запуска"),
            std::string::npos);
  EXPECT_EQ(Field(Call(bridge, "UpdateService.State"), "status"), "\"ready\"");
  EXPECT_EQ(Digest(app_), Digest(VANTRELL_HARNESS));
  EXPECT_FALSE(fs::exists(Record()));
  EXPECT_FALSE(fs::exists(Backup()));
  // The running file's name was replaced and put back: it is still the installation, and a
  // retry in the same session gets as far as the first attempt did.
  EXPECT_NE(ErrorOf(Call(bridge, "UpdateService.Install"))
                .find("запустить приложение: приложение завершилось сразу после запуска"),
            std::string::npos);
  EXPECT_EQ(Digest(app_), Digest(VANTRELL_HARNESS));
  EXPECT_FALSE(fs::exists(Backup()));
  app->CloseStdin();
  EXPECT_EQ(app->Wait(), 0);
}

TEST_F(UpdateEndToEndTest, ARecordWhoseBackupIsHomeDeletesNothing) {
  const fs::path home = root_ / "home";
  std::ofstream(home / "keep.txt") << "mine";
  // Confirmation of this build and the rollback of another both meet the foreign path.
  for (const std::string& to : {std::string("0.9.0"), std::string("0.9.1")}) {
    WriteRecord(Record(), to, app_, home, to == "0.9.0" ? 0 : 2);
    std::string bridge;
    auto app = Launch(&bridge);
    ASSERT_TRUE(app) << to;
    if (!bridge.empty()) {
      app->Signal(SIGTERM);
      EXPECT_EQ(app->Wait(), 0) << to;
    } else {
      EXPECT_NE(app->Wait(), -1) << to;
    }
    EXPECT_EQ(ReadFile(home / "keep.txt"), "mine") << to;
    EXPECT_EQ(Digest(app_), Digest(VANTRELL_HARNESS)) << to;
    EXPECT_NE(Log().find("чужой путь резервной копии: " + home.string()), std::string::npos)
        << to << "\n"
        << Log();
  }
  EXPECT_FALSE(fs::exists(Record()));
}

TEST_F(UpdateEndToEndTest, SigtermAfterTheWindowShowedConfirmsAtOnce) {
  // The state an installation leaves: the new build in place, the old one beside it.
  fs::copy_file(VANTRELL_HARNESS, Backup());
  fs::copy_file(VANTRELL_HARNESS_NEXT, app_, fs::copy_options::overwrite_existing);
  WriteRecord(Record(), "0.9.1", app_, Backup(), 0);
  std::string bridge;
  auto app = Launch(&bridge);
  ASSERT_TRUE(app && !bridge.empty());
  EXPECT_EQ(Launches(), 1);
  std::this_thread::sleep_for(std::chrono::seconds(5));  // the 5 s the user ran it
  EXPECT_TRUE(fs::exists(Record()));                     // not yet due: 20 s
  app->Signal(SIGTERM);
  EXPECT_EQ(app->Wait(), 0);
  EXPECT_FALSE(fs::exists(Record()));
  EXPECT_FALSE(fs::exists(Backup()));
  EXPECT_NE(Log().find("обновление подтверждено"), std::string::npos);
}

TEST_F(UpdateEndToEndTest, ABuildThatCrashesRightAfterItsPredecessorIsRolledBack) {
  crash_after_wait_ = "0.9.1";
  // The updater starts the new build, which waits for the installing process to end and
  // crashes then; its start is counted although it gets no further.
  Install();
  EXPECT_EQ(ReapOrphan(std::chrono::seconds(60)), 128 + SIGKILL);
  EXPECT_EQ(Launches(), 1);
  EXPECT_EQ(Digest(app_), Digest(published_));
  // Started the same way again, once more counted.
  auto second = Child::Start({app_.string(), "-wait-pid=" + std::to_string(EndedPid())}, Env());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Wait(), 128 + SIGKILL);
  EXPECT_EQ(Launches(), 2);
  // The third start puts the previous build back and starts it.
  auto third = Child::Start({app_.string(), "-wait-pid=" + std::to_string(EndedPid())}, Env());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->Wait(), 0);
  EXPECT_EQ(Digest(app_), Digest(VANTRELL_HARNESS));
  // The restored build's ready line follows the installing one's.
  int pid = 0;
  std::string bridge = ReadyBridge(2, &pid);
  ASSERT_FALSE(bridge.empty());
  EXPECT_FALSE(fs::exists(Record()));
  CheckNothingLeft("after the rollback");
  EXPECT_EQ(Field(Call(bridge, "UpdateService.State"), "outcome"),
            R"({"kind":"rolled-back","from":"0.9.1","version":"0.9.0"})");
  std::string log = Log();
  size_t at = log.find("новая версия не запустилась, возвращается прежняя");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find("\"launches\":2", at), std::string::npos);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(ReapOrphan(std::chrono::seconds(60)), 0);
}

// The AppImage's layout: the runtime's ELF header carries the AppImage magic (type 2), the
// SquashFS image starts right after the runtime's last byte, and --appimage-extract gives the
// AppDir with AppRun, the program (`program`), a valid desktop entry and the icon.
void CheckAppImage(const fs::path& image, const fs::path& program, const fs::path& work) {
  const std::string bytes = ReadFile(image);
  ASSERT_GT(bytes.size(), 64u);
  EXPECT_EQ(bytes.substr(0, 4), "\x7f" "ELF");
  EXPECT_EQ(bytes.substr(8, 3), std::string("AI\x02", 3));
  uint64_t shoff = 0;
  uint16_t shentsize = 0, shnum = 0;
  std::memcpy(&shoff, bytes.data() + 0x28, 8);
  std::memcpy(&shentsize, bytes.data() + 0x3a, 2);
  std::memcpy(&shnum, bytes.data() + 0x3c, 2);
  const size_t offset = shoff + size_t{shentsize} * shnum;
  ASSERT_LT(offset + 4, bytes.size());
  EXPECT_EQ(bytes.substr(offset, 4), "hsqs");
  std::string runtime = ReadFile(VANTRELL_APPIMAGE_RUNTIME);
  ASSERT_EQ(runtime.size(), offset);
  runtime.replace(8, 3, "AI\x02");
  EXPECT_TRUE(bytes.compare(0, offset, runtime) == 0) << "the runtime is not the image's head";

  fs::create_directories(work);
  const std::string cmd = "cd '" + work.string() + "' && '" + image.string() +
                          "' --appimage-extract >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const fs::path appdir = work / "squashfs-root";
  EXPECT_EQ(fs::status(appdir / "AppRun").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_EQ(Digest(appdir / "usr/bin/vantrell"), Digest(program));
  EXPECT_EQ(fs::read_symlink(appdir / ".DirIcon"), "vantrell.png");
  EXPECT_TRUE(fs::is_regular_file(appdir / "vantrell.png"));
  const std::string entry = ReadFile(appdir / "vantrell.desktop");
  EXPECT_NE(entry.find("\nExec=vantrell\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=vantrell\n"), std::string::npos) << entry;
  if (!std::string_view(VANTRELL_DESKTOP_FILE_VALIDATE).empty()) {
    const std::string validate = std::string("'") + VANTRELL_DESKTOP_FILE_VALIDATE + "' '" +
                                 (appdir / "vantrell.desktop").string() + "' >'" +
                                 (work / "validate.log").string() + "' 2>&1";
    EXPECT_EQ(std::system(validate.c_str()), 0) << ReadFile(work / "validate.log");
    // Hints are advice (two main categories); errors and warnings are not.
    const std::string report = ReadFile(work / "validate.log");
    EXPECT_EQ(report.find(": error:"), std::string::npos) << report;
    EXPECT_EQ(report.find(": warning:"), std::string::npos) << report;
  }
  fs::remove_all(appdir);
}

// The release tool packs one program the same way twice (the archive's entry and the image
// carry the release's time, not the packing's), and publishes a program only under the
// version stamped in it unless told to stamp another.
TEST_F(UpdateEndToEndTest, TheReleaseToolPacksReproduciblyAndChecksTheProgramsVersion) {
  const std::string tool = std::string("SQUASHFS_LEVEL=1 '") + VANTRELL_RELEASE_SCRIPT +
                           "' --runtime '" VANTRELL_APPIMAGE_RUNTIME "' --key '" +
                           Key().string() + "' --program '" VANTRELL_EXITS_AT_ONCE "'";
  for (const char* out : {"one", "two"}) {
    const std::string cmd = "SOURCE_DATE_EPOCH=1765000000 " + tool + " --version 0.9.1 --out '" +
                            (root_ / out).string() + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // another second
  }
  for (const char* file : {"Vantrell-0.9.1-linux-amd64.tar.gz", "Vantrell-0.9.1-x86_64.AppImage"}) {
    EXPECT_EQ(Digest(root_ / "one" / file), Digest(root_ / "two" / file)) << file;
  }
  CheckAppImage(root_ / "one/Vantrell-0.9.1-x86_64.AppImage", VANTRELL_EXITS_AT_ONCE,
                root_ / "layout");
  const std::string other = tool + " --version 0.9.5 --out '" + (root_ / "three").string() +
                            "' 2>'" + (root_ / "refused.log").string() + "' >/dev/null";
  EXPECT_NE(std::system(other.c_str()), 0);
  EXPECT_NE(ReadFile(root_ / "refused.log").find("is version 0.9.1, not 0.9.5"), std::string::npos)
      << ReadFile(root_ / "refused.log");
  EXPECT_FALSE(fs::exists(root_ / "three/stable.json"));
  const std::string restamped = tool + " --version 0.9.5 --restamp --out '" +
                                (root_ / "four").string() + "' >/dev/null";
  ASSERT_EQ(std::system(restamped.c_str()), 0);
  fs::create_directories(root_ / "unpacked");
  const std::string extract = "cd '" + (root_ / "unpacked").string() + "' && '" +
                              (root_ / "four/Vantrell-0.9.5-x86_64.AppImage").string() +
                              "' --appimage-extract >/dev/null && objcopy -O binary "
                              "--only-section=.vantrell.version squashfs-root/usr/bin/vantrell "
                              "stamp";
  ASSERT_EQ(std::system(extract.c_str()), 0);
  std::string stamp = ReadFile(root_ / "unpacked/stamp");
  EXPECT_EQ(stamp.substr(0, stamp.find('\0')), "0.9.5");
}

// As a user lives it: the AppImage of the first release downloaded and started (extracted,
// as where FUSE is missing), updated from the feed to the second release and confirmed, then
// from the second to the third; a fourth that crashes after its wait is rolled back on its
// third start, and a fifth withdrawn after its download is not installed. One build of the
// harness serves every version after the first: the release tool stamps each version in.
TEST_F(UpdateEndToEndTest, AnAppImageKeepsUpdatingItselfReleaseAfterRelease) {
  crash_after_wait_ = "0.9.3";
  Publish(VANTRELL_HARNESS, {}, "0.9.0", false, root_ / "download");
  const fs::path downloaded = root_ / "download/Vantrell-0.9.0-x86_64.AppImage";
  CheckAppImage(downloaded, VANTRELL_HARNESS, root_ / "layout");
  fs::remove(app_);
  fs::copy_file(downloaded, app_);
  fs::permissions(app_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);

  // The feed offers the second release (the next build as it is) from the start.
  Publish(VANTRELL_HARNESS_NEXT);
  size_t ready = 0;  // ready lines so far: one per start that serves
  std::string bridge;
  auto user = Launch(&bridge);
  ASSERT_TRUE(user && !bridge.empty());
  ++ready;
  // An update from the running version to `version`, confirmed; the bridge of the new one.
  auto update_to = [&](const std::string& version, bool restamp) {
    if (restamp) Publish(VANTRELL_HARNESS_NEXT, {}, version, true);
    const fs::path image = published_;
    json::Value checked = Call(bridge, "UpdateService.Check");
    EXPECT_EQ(Field(At(checked, "release"), "version"), "\"" + version + "\"");
    EXPECT_EQ(Field(checked, "installable"), "true") << json::Write(checked, json::Indent::kNone);
    EXPECT_TRUE(Eventually(
        [&] { return Field(Call(bridge, "UpdateService.State"), "status") == "\"ready\""; },
        std::chrono::seconds(300)));
    EXPECT_EQ(json::Write(Call(bridge, "UpdateService.Install"), json::Indent::kNone), "null");
    int pid = 0;
    bridge = ReadyBridge(++ready, &pid);
    EXPECT_FALSE(bridge.empty()) << version;
    EXPECT_EQ(Launches(), 1) << version;
    // During the probation, starts that only show the usage count nothing.
    for (int i = 0; i < 2; ++i) {
      auto usage = Child::Start({app_.string(), "-h"}, Env());
      EXPECT_TRUE(usage);
      if (usage) usage->Wait();
    }
    EXPECT_EQ(Launches(), 1) << version;
    EXPECT_TRUE(Eventually([&] { return !fs::exists(Record()); }, std::chrono::seconds(120)))
        << version;
    EXPECT_FALSE(fs::exists(Backup())) << version;
    EXPECT_EQ(Field(At(Call(bridge, "SystemService.Info"), "build"), "version"),
              "\"" + version + "\"");
    EXPECT_EQ(Digest(app_), Digest(image)) << version;
    return pid;
  };

  update_to("0.9.1", false);
  EXPECT_EQ(user->Wait(std::chrono::seconds(60)), 0);
  int pid = update_to("0.9.2", true);
  EXPECT_EQ(ReapOrphan(std::chrono::seconds(60)), 0);  // the AppImage of 0.9.1 ended
  const fs::path second = published_;
  fs::copy_file(root_ / "feed/stable.json", root_ / "offers-0.9.2.json");

  // 0.9.3 crashes once its predecessor has ended: started twice more, it is rolled back.
  Publish(VANTRELL_HARNESS_NEXT, {}, "0.9.3", true);
  EXPECT_EQ(Field(At(Call(bridge, "UpdateService.Check"), "release"), "version"), "\"0.9.3\"");
  EXPECT_TRUE(Eventually(
      [&] { return Field(Call(bridge, "UpdateService.State"), "status") == "\"ready\""; },
      std::chrono::seconds(300)));
  EXPECT_EQ(json::Write(Call(bridge, "UpdateService.Install"), json::Indent::kNone), "null");
  std::multiset<int> ended = {ReapOrphan(std::chrono::seconds(60)),
                              ReapOrphan(std::chrono::seconds(60))};
  EXPECT_EQ(ended, (std::multiset<int>{0, 128 + SIGKILL}));  // 0.9.2 quit, 0.9.3 crashed
  EXPECT_EQ(Launches(), 1);
  for (int start = 2; start <= 3; ++start) {
    auto again = Child::Start({app_.string(), "-wait-pid=" + std::to_string(EndedPid())}, Env());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Wait(), start == 2 ? 128 + SIGKILL : 0) << start;
  }
  bridge = ReadyBridge(++ready, &pid);  // 0.9.2 again
  ASSERT_FALSE(bridge.empty());
  EXPECT_EQ(Digest(app_), Digest(second));
  EXPECT_FALSE(fs::exists(Record()));
  CheckNothingLeft("after the rollback");
  EXPECT_EQ(Field(Call(bridge, "UpdateService.State"), "outcome"),
            R"({"kind":"rolled-back","from":"0.9.3","version":"0.9.2"})");

  // 0.9.4 is downloaded, then the feed goes back to 0.9.2: nothing is installed.
  Publish(VANTRELL_HARNESS_NEXT, {}, "0.9.4", true);
  EXPECT_EQ(Field(At(Call(bridge, "UpdateService.Check"), "release"), "version"), "\"0.9.4\"");
  EXPECT_TRUE(Eventually(
      [&] { return Field(Call(bridge, "UpdateService.State"), "status") == "\"ready\""; },
      std::chrono::seconds(300)));
  fs::copy_file(root_ / "offers-0.9.2.json", root_ / "feed/stable.json",
                fs::copy_options::overwrite_existing);
  json::Value withdrawn = Call(bridge, "UpdateService.Check");
  EXPECT_EQ(Field(withdrawn, "status"), "\"current\"");
  EXPECT_EQ(Field(withdrawn, "release"), "null");
  EXPECT_EQ(ErrorOf(Call(bridge, "UpdateService.Install")), app::ErrNotDownloaded.Text());
  EXPECT_EQ(Digest(app_), Digest(second));
  EXPECT_FALSE(fs::exists(Record()));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(ReapOrphan(std::chrono::seconds(60)), 0);
  // Every AppImage cleaned up after itself.
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

// An installation or a rollback killed between two of its steps: strace holds the process
// right after one system call on one path, the test kills it with SIGKILL there, and the
// next start must run a whole build, with a record that tells the truth and no leftovers.
struct Interruption {
  const char* name;
  // Where the process is held: right after call number `when` among `calls` on `path`
  // (relative to the test's folder).
  const char* calls;
  const char* path;
  int when;
  // What is interrupted: an installation of the next-version harness, of a build that ends
  // at once (taken back by the installation itself), or the rollback that the third start
  // of a build that failed twice begins with.
  enum Work { kInstall, kInstallExiting, kRollback } work;
  // The version the next start runs; the starts its record counts then (-1: no record).
  const char* runs;
  int launches;
};

void PrintTo(const Interruption& c, std::ostream* os) { *os << c.name; }

constexpr const char* kRenames = "rename,renameat,renameat2";
constexpr const char* kStaging = "app/.Vantrell.AppImage.update";
constexpr const char* kStaged = "app/.Vantrell.AppImage.update/Vantrell-0.9.1-x86_64.AppImage";
constexpr const char* kRecordTemp = "data/vantrell/update-pending.json.tmp";
constexpr const char* kBackup = "app/.Vantrell.AppImage.previous";

// strace matches a rename or a link by the first path it names, so those are held by their
// source.
const Interruption kInterruptions[] = {
    {"UnpackMadeTheStagingFolder", "mkdir,mkdirat", kStaging, 1, Interruption::kInstall, "0.9.0",
     -1},
    {"UnpackCreatedTheProgramFile", "open,openat", kStaged, 1, Interruption::kInstall, "0.9.0", -1},
    {"UnpackIsHalfway", "write", kStaged, 8, Interruption::kInstall, "0.9.0", -1},
    {"UnpackMadeTheProgramRunnable", "chmod,fchmodat", kStaged, 1, Interruption::kInstall, "0.9.0",
     -1},
    {"TheRecordIsWrittenButNotNamed", "fsync", kRecordTemp, 1, Interruption::kInstall, "0.9.0", -1},
    {"TheRecordIsNamed", kRenames, kRecordTemp, 1, Interruption::kInstall, "0.9.0", -1},
    {"TheBackupIsLinked", "link,linkat", "app/Vantrell.AppImage", 1, Interruption::kInstall,
     "0.9.0", -1},
    {"TheNewBuildIsInPlace", kRenames, kStaged, 1, Interruption::kInstall, "0.9.1", 1},
    {"ABuildThatExitsIsTakenBack", kRenames, kBackup, 1, Interruption::kInstallExiting, "0.9.0",
     -1},
    {"TheRollbackPutThePreviousBuildBack", kRenames, kBackup, 1, Interruption::kRollback, "0.9.0",
     -1},
    {"TheRollbackCountedItsStart", kRenames, kRecordTemp, 1, Interruption::kRollback, "0.9.0", -1},
};

class UpdateInterruptedTest : public UpdateEndToEndTest,
                              public ::testing::WithParamInterface<Interruption> {
 protected:
  // The installed application started under strace, held as the case says; its bridge and
  // process id from its ready line (none for a rollback, which ends before serving).
  std::optional<Child> LaunchHeld(const Interruption& c, std::string* bridge, pid_t* pid) {
    const std::string calls = c.calls;
    auto child = Child::Start(
        {VANTRELL_STRACE, "-f", "--seccomp-bpf", "-qq", "-o", (root_ / "strace.log").string(), "-P",
         (root_ / c.path).string(), "-e", "trace=" + calls, "-e",
         "inject=" + calls + ":delay_exit=300s:when=" + std::to_string(c.when), "--", app_.string(),
         "serve"},
        TracedEnv());
    EXPECT_TRUE(child) << child.error().Text();
    if (!child) return std::nullopt;
    if (c.work != Interruption::kRollback) {
      auto line = child->ReadLine();
      auto ready = json::Parse(line.value_or(""));
      if (ready && ready->is_object()) {
        *bridge = std::string(ready->at("bridge").as_string());
        *pid = static_cast<pid_t>(ready->at("pid").to_number<int64_t>());
      }
    }
    return std::move(*child);
  }
  // The leak checker cannot work under ptrace and would abort the traced build at its end.
  std::map<std::string, std::string> TracedEnv() const {
    std::map<std::string, std::string> env = Env();
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] =
        (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "detect_leaks=0";
    return env;
  }
  // The thread held by strace, once it is.
  pid_t Held() {
    pid_t tid = 0;
    Eventually(
        [&] {
          std::istringstream in(ReadFile(root_ / "strace.log"));
          std::string line;
          while (std::getline(in, line)) {
            if (line.find("(DELAYED)") != std::string::npos) tid = std::atoi(line.c_str());
          }
          return tid > 0;
        },
        std::chrono::seconds(120));
    return tid;
  }
  // Whether a process is gone or has ended and waits to be reaped.
  static bool Ended(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0 ||
           stat.compare(close, 4, ") X ") == 0;
  }
  // Whether a process has ended or has SIGKILL pending.
  static bool Killed(pid_t pid) {
    if (Ended(pid)) return true;
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("ShdPnd:") && !line.starts_with("SigPnd:")) continue;
      uint64_t mask = std::strtoull(line.c_str() + 7, nullptr, 16);
      if (mask & (uint64_t{1} << (SIGKILL - 1))) return true;
    }
    return false;
  }
  // The names in a folder.
  std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
    return out;
  }
};

TEST_P(UpdateInterruptedTest, TheNextStartRunsAWholeBuildAndNothingIsLeft) {
  if (std::string_view(VANTRELL_STRACE).empty()) GTEST_SKIP() << "strace is not installed";
  const Interruption& c = GetParam();
  std::string bridge;
  pid_t pid = 0;
  if (c.work == Interruption::kRollback) {
    Installed(VANTRELL_HARNESS_NEXT, 2);
  } else if (c.work == Interruption::kInstallExiting) {
    PublishABuildThatExits();
  } else {
    Publish(VANTRELL_HARNESS_NEXT);
  }
  std::optional<Child> traced = LaunchHeld(c, &bridge, &pid);
  ASSERT_TRUE(traced);
  std::optional<Child> install;
  if (c.work == Interruption::kRollback) {
    pid = Held();  // the rollback runs on the main thread
  } else {
    ASSERT_TRUE(!bridge.empty() && pid > 0);
    Call(bridge, "UpdateService.Check");
    ASSERT_TRUE(Eventually(
        [&] { return Field(Call(bridge, "UpdateService.State"), "status") == "\"ready\""; },
        std::chrono::seconds(300)));
    auto call =
        Child::Start({VANTRELL_HARNESS, "call", bridge, "UpdateService.Install", "[]"}, Env());
    ASSERT_TRUE(call);
    install.emplace(std::move(*call));
    ASSERT_GT(Held(), 0) << ReadFile(root_ / "strace.log");
  }
  ASSERT_GT(pid, 0) << ReadFile(root_ / "strace.log");
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // A process strace holds dies only once strace lets it go, and strace does not notice the
  // kill: it goes once the kill is pending, and the process ends without another step.
  EXPECT_TRUE(Eventually([&] { return Killed(pid); }, std::chrono::seconds(60)));
  traced->Signal(SIGKILL);
  traced->Wait();
  EXPECT_TRUE(Eventually([&] { return Ended(pid); }, std::chrono::seconds(60)));
  if (install) install->Wait();

  std::string next_bridge;
  auto next = Launch(&next_bridge);
  ASSERT_TRUE(next && !next_bridge.empty());
  EXPECT_EQ(Field(At(Call(next_bridge, "SystemService.Info"), "build"), "version"),
            "\"" + std::string(c.runs) + "\"");
  std::set<std::string> app_files = {"Vantrell.AppImage"};
  if (c.launches >= 0) {
    // On probation: the record names the backup, which is the build it replaced.
    EXPECT_EQ(Launches(), c.launches);
    EXPECT_EQ(Digest(Backup()), Digest(VANTRELL_HARNESS));
    app_files.insert(".Vantrell.AppImage.previous");
  } else {
    EXPECT_FALSE(fs::exists(Record()));
  }
  EXPECT_EQ(Digest(app_), Digest(std::string(c.runs) == "0.9.1" ? published_.string()
                                                                 : std::string(VANTRELL_HARNESS)));
  EXPECT_EQ(Names(root_ / "app"), app_files);
  EXPECT_FALSE(fs::exists(Record().string() + ".tmp"));
  if (c.work == Interruption::kRollback) {
    EXPECT_EQ(Field(Call(next_bridge, "UpdateService.State"), "outcome"),
              R"({"kind":"rolled-back","from":"0.9.1","version":"0.9.0"})");
  }
  // The download of the build that now runs is no longer needed; the one of a build that
  // did not get installed stays for the next attempt.
  std::set<std::string> cached = Names(root_ / "cache/vantrell/updates");
  if (std::string(c.runs) == "0.9.1") {
    EXPECT_EQ(cached, std::set<std::string>{});
  }
  next->CloseStdin();
  EXPECT_EQ(next->Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(KilledAt, UpdateInterruptedTest, ::testing::ValuesIn(kInterruptions),
                         [](const ::testing::TestParamInfo<Interruption>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vantrell::testing
