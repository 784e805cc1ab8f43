#include "internal/platform/certs/trust.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "internal/base/process.h"
#include "internal/base/syserr.h"
#include "internal/platform/certs/testing_util.h"

namespace vantrell::platform::certs {
namespace {

using testing::Exists;
using testing::ModeOf;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

constexpr uid_t kNobody = 65534;

const char kDebianDir[] = "/usr/local/share/ca-certificates";
const char kFedoraDir[] = "/etc/pki/ca-trust/source/anchors";
const char kArchDir[] = "/etc/ca-certificates/trust-source/anchors";

// The real certutil, found before the fake one is put first on PATH.
std::string RealCertutil() {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::string p = std::string(dir) + "/certutil";
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// Runs `fn` as the unprivileged user 65534 in a child process and returns what it returned.
// Without root the test process already lacks the rights, so `fn` runs here.
std::string AsNobody(const std::function<std::string()>& fn) {
  if (::geteuid() != 0) return fn();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      out = "could not drop privileges";
    } else {
      out = fn();
    }
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[1024];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

std::string StatusText(const base::Status& s) { return s ? "ok" : s.error().Text(); }

size_t CountOf(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// A file-system root, a home folder and a folder of fake system tools first on PATH (and
// alone on it: no real system tool can run). Every fake tool logs its command line.
class TrustStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    real_certutil_ = RealCertutil();
    if (real_certutil_.empty()) GTEST_SKIP() << "certutil (libnss3-tools) is not installed";
    ::chmod(tmp_.path().c_str(), 0755);
    root_ = tmp_ / "root";
    bin_ = tmp_ / "bin";
    log_ = tmp_ / "log";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(bin_);
    WriteAll(log_, "");
    ::chmod(log_.c_str(), 0666);
    UseHome(tmp_ / "home");
    if (const char* p = std::getenv("PATH")) saved_path_ = p;
    ::setenv("PATH", bin_.c_str(), 1);
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
    Tool("certutil", "exec " + real_certutil_ + " \"$@\"");
    for (const char* update : {"update-ca-certificates", "update-ca-trust", "trust"}) {
      Tool(update, "exit 0");
    }
  }
  void TearDown() override {
    if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
  }

  // A new home folder with the authority in its data folder.
  void UseHome(const std::string& home) {
    home_ = home;
    std::filesystem::create_directories(home_);
    auto a = Create(home_ + "/data/Certificates");
    ASSERT_TRUE(a) << a.error().Text();
    authority_ = *a;
  }
  TrustStore Store() const { return TrustStore(authority_, root_, home_); }

  // A fake tool: logs "name args", then runs `body`.
  void Tool(const std::string& name, const std::string& body) {
    const std::string path = bin_ + "/" + name;
    WriteAll(path,
             "#!/bin/sh\nprintf '%s\\n' \"" + name + " $*\" >> '" + log_ + "'\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }
  std::string Log() const { return ReadAll(log_); }
  void ClearLog() const { WriteAll(log_, ""); }

  std::string Db() const { return home_ + "/.pki/nssdb"; }
  void MakeNssDatabase() {
    std::filesystem::create_directories(Db());
    auto r = base::Run(base::Context::Background(),
                       {real_certutil_, "-N", "-d", "sql:" + Db(), "--empty-password"});
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->output : r.error().Text());
  }
  // What the browser database holds under the nickname, as PEM.
  std::string NssListing() const {
    auto r = base::Run(base::Context::Background(),
                       {real_certutil_, "-d", "sql:" + Db(), "-L", "-n", "Vantrell", "-a"});
    return r && r->exit_code == 0 ? r->output : "";
  }
  std::string Layout(const char* dir) const {
    const std::string p = root_ + dir;
    std::filesystem::create_directories(p);
    return p;
  }
  // Lets the unprivileged user own the home folder (browser database, certificate files).
  void GiveHomeToNobody() const {
    if (::geteuid() != 0) return;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_)) {
      (void)!::chown(e.path().c_str(), kNobody, kNobody);
    }
    (void)!::chown(home_.c_str(), kNobody, kNobody);
  }

  TempDir tmp_;
  std::string real_certutil_, root_, bin_, log_, home_;
  std::optional<std::string> saved_path_, saved_home_;
  AuthorityPtr authority_;
};

TEST(TrustLayout, CommandsQuotePathsForTheShell) {
  const std::vector<AnchorLayout> layouts = AnchorLayouts("/r");
  ASSERT_EQ(layouts.size(), 3u);
  const std::string cert = "/home/it's/Certificates/vantrell-ca.pem";
  const std::string quoted = "'/home/it'\\''s/Certificates/vantrell-ca.pem'";
  EXPECT_EQ(
      layouts[0].InstallCommand(cert),
      "sudo cp " + quoted +
          " '/r/usr/local/share/ca-certificates/vantrell.crt' && sudo update-ca-certificates");
  EXPECT_EQ(layouts[0].RemoveCommand(cert),
            "sudo rm '/r/usr/local/share/ca-certificates/vantrell.crt' && sudo "
            "update-ca-certificates");
  EXPECT_EQ(
      layouts[1].InstallCommand(cert),
      "sudo cp " + quoted +
          " '/r/etc/pki/ca-trust/source/anchors/vantrell.crt' && sudo update-ca-trust extract");
  EXPECT_TRUE(layouts[2].UsesAnchorTool());
  EXPECT_FALSE(layouts[1].UsesAnchorTool());
  EXPECT_EQ(layouts[2].InstallCommand(cert), "sudo trust anchor --store " + quoted);
  EXPECT_EQ(layouts[2].RemoveCommand(cert), "sudo trust anchor --remove " + quoted);
  EXPECT_EQ(AnchorLayouts("/")[0].File(), "/usr/local/share/ca-certificates/vantrell.crt");
  EXPECT_EQ(BundlePaths("/")[0], "/etc/ssl/certs/ca-certificates.crt");
  EXPECT_EQ(ShellQuote("''"), "''\\'''\\'''");
}

TEST(TrustLayout, SelectsTheFirstExistingFolder) {
  TempDir root;
  EXPECT_FALSE(SelectAnchorLayout(root.path()).found);
  EXPECT_EQ(SelectAnchorLayout(root.path()).layout.directory, root.path() + kDebianDir);
  std::filesystem::create_directories(root.path() + kArchDir);
  std::filesystem::create_directories(root.path() + kFedoraDir);
  // A file where the first layout's folder would be does not count.
  std::filesystem::create_directories(root.path() + "/usr/local/share");
  WriteAll(root.path() + kDebianDir, "");
  const SelectedLayout s = SelectAnchorLayout(root.path());
  EXPECT_TRUE(s.found);
  EXPECT_EQ(s.layout.directory, root.path() + kFedoraDir);
  EXPECT_EQ(s.layout.update, (std::vector<std::string>{"update-ca-trust", "extract"}));
}

TEST_F(TrustStoreTest, WithoutAnAnchorFolderNothingIsTouched) {
  MakeNssDatabase();
  const TrustStore store = Store();
  for (const base::Status& s :
       {store.Install(base::Context::Background()), store.Uninstall(base::Context::Background())}) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(),
              "хранилище доверенных сертификатов системы не найдено: сертификат нужно "
              "установить вручную");
    EXPECT_TRUE(base::Is(s.error(), ErrManualInstall));
  }
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(NssListing(), "");
  EXPECT_EQ(store.ManualCommand(), "sudo cp '" + authority_->CertificatePath() + "' '" + root_ +
                                       kDebianDir +
                                       "/vantrell.crt' && sudo update-ca-certificates");
  EXPECT_EQ(store.TrustMethod(), "systemStore");
}

TEST_F(TrustStoreTest, InstallWritesTheAnchorRunsTheUpdateAndUninstallUndoesIt) {
  MakeNssDatabase();
  const std::string dir = Layout(kDebianDir);
  const TrustStore store = Store();
  EXPECT_FALSE(store.IsTrusted(base::Context::Background()));
  ClearLog();
  ASSERT_EQ(StatusText(store.Install(base::Context::Background())), "ok");
  EXPECT_EQ(ReadAll(dir + "/vantrell.crt"), authority_->CertificatePEM());
  EXPECT_EQ(ModeOf(dir + "/vantrell.crt") & 0644u, 0644u);
  const std::string db = "sql:" + Db();
  EXPECT_EQ(Log(), "certutil -d " + db + " -D -n Vantrell\n" + "certutil -d " + db +
                       " -A -t C,, -n Vantrell -i " + authority_->CertificatePath() + "\n" +
                       "update-ca-certificates \n");
  EXPECT_NE(NssListing().find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_TRUE(store.IsTrusted(base::Context::Background()));

  ClearLog();
  ASSERT_EQ(StatusText(store.Uninstall(base::Context::Background())), "ok");
  EXPECT_FALSE(Exists(dir + "/vantrell.crt"));
  EXPECT_EQ(NssListing(), "");
  EXPECT_FALSE(store.IsTrusted(base::Context::Background()));
  EXPECT_EQ(CountOf(Log(), "update-ca-certificates"), 1u);
  // The anchor file is already gone: the bundles are still rebuilt.
  ClearLog();
  ASSERT_EQ(StatusText(store.Uninstall(base::Context::Background())), "ok");
  EXPECT_EQ(CountOf(Log(), "update-ca-certificates"), 1u);
}

TEST_F(TrustStoreTest, TheAnchorToolLayoutStillWritesTheFileAndRunsTrust) {
  const std::string dir = Layout(kArchDir);
  const TrustStore store = Store();
  EXPECT_EQ(store.ManualCommand(),
            "sudo trust anchor --store '" + authority_->CertificatePath() + "'");
  // No browser database yet: it is made, then takes the root, before the system store.
  ASSERT_EQ(StatusText(store.Install(base::Context::Background())), "ok");
  EXPECT_EQ(ReadAll(dir + "/vantrell.crt"), authority_->CertificatePEM());
  const std::string db = "certutil -d sql:" + Db();
  EXPECT_EQ(Log(), db + " -N --empty-password\n" + db + " -D -n Vantrell\n" + db +
                       " -A -t C,, -n Vantrell -i " + authority_->CertificatePath() +
                       "\ntrust extract-compat\n");
}

TEST_F(TrustStoreTest, UpdateFailuresCarryTheToolsOutputOrTheCause) {
  Layout(kFedoraDir);
  const TrustStore store = Store();
  const std::string prefix = "обновить хранилище доверенных сертификатов: ";
  Tool("update-ca-trust", "echo '  bundle is broken '; exit 1");
  EXPECT_EQ(StatusText(store.Install(base::Context::Background())), prefix + "bundle is broken");
  Tool("update-ca-trust", "exit 3");
  EXPECT_EQ(StatusText(store.Uninstall(base::Context::Background())), prefix + "код завершения 3");
  std::filesystem::remove(bin_ + "/update-ca-trust");
  EXPECT_EQ(StatusText(store.Install(base::Context::Background())),
            prefix + "запустить \"update-ca-trust\": программа не найдена в папках $PATH");
}

TEST_F(TrustStoreTest, ARecreatedRootIsNotTrustedUntilInstalledAgain) {
  MakeNssDatabase();
  Layout(kDebianDir);
  const TrustStore old_store = Store();
  ASSERT_EQ(StatusText(old_store.Install(base::Context::Background())), "ok");
  ASSERT_TRUE(old_store.IsTrusted(base::Context::Background()));

  auto recreated = Create(authority_->Directory());
  ASSERT_TRUE(recreated) << recreated.error().Text();
  authority_ = *recreated;
  const TrustStore store = Store();
  EXPECT_FALSE(store.IsTrusted(base::Context::Background()));

  ASSERT_EQ(StatusText(store.Install(base::Context::Background())), "ok");
  EXPECT_TRUE(store.IsTrusted(base::Context::Background()));
  EXPECT_FALSE(old_store.IsTrusted(base::Context::Background()));
  EXPECT_EQ(CountOf(NssListing(), "BEGIN CERTIFICATE"), 1u);
}

TEST_F(TrustStoreTest, NicknameLeftoversAreAllRemoved) {
  MakeNssDatabase();
  Layout(kDebianDir);
  // Two older roots under the nickname (what an older install left behind).
  for (int i = 0; i < 2; ++i) {
    TempDir other;
    auto a = Create(other.path());
    ASSERT_TRUE(a);
    auto r = base::Run(base::Context::Background(),
                       {real_certutil_, "-d", "sql:" + Db(), "-A", "-t", "C,,", "-n", "Vantrell",
                        "-i", (*a)->CertificatePath()});
    ASSERT_TRUE(r && r->exit_code == 0);
  }
  ASSERT_EQ(CountOf(NssListing(), "BEGIN CERTIFICATE"), 2u);
  const TrustStore store = Store();
  EXPECT_FALSE(store.IsTrusted(base::Context::Background()));
  ASSERT_EQ(StatusText(store.Install(base::Context::Background())), "ok");
  EXPECT_EQ(CountOf(NssListing(), "BEGIN CERTIFICATE"), 1u);
  EXPECT_TRUE(store.IsTrusted(base::Context::Background()));
  ASSERT_EQ(StatusText(store.Uninstall(base::Context::Background())), "ok");
  EXPECT_EQ(NssListing(), "");
}

TEST_F(TrustStoreTest, ABundleHoldingTheRootTrustsWithoutCertutil) {
  MakeNssDatabase();
  TempDir other;
  auto stranger = Create(other.path());
  ASSERT_TRUE(stranger);
  const std::string bundle = root_ + "/etc/pki/tls/certs/ca-bundle.crt";
  std::filesystem::create_directories(root_ + "/etc/pki/tls/certs");
  WriteAll(bundle, (*stranger)->CertificatePEM());
  const TrustStore store = Store();
  EXPECT_FALSE(store.IsTrusted(base::Context::Background()));
  ClearLog();
  WriteAll(bundle, (*stranger)->CertificatePEM() + authority_->CertificatePEM());
  EXPECT_TRUE(store.IsTrusted(base::Context::Background()));
  EXPECT_EQ(Log(), "");
}

TEST_F(TrustStoreTest, WithoutRightsTheBrowsersStillGetTheRoot) {
  MakeNssDatabase();
  const std::string dir = Layout(kDebianDir);
  WriteAll(dir + "/vantrell.crt", "left by the administrator");
  ::chmod((dir + "/vantrell.crt").c_str(), 0444);
  ::chmod(dir.c_str(), 0555);
  GiveHomeToNobody();
  const TrustStore store = Store();
  const std::string got = AsNobody([&] {
    std::string out = StatusText(store.Install(base::Context::Background()));
    out += store.IsTrusted(base::Context::Background()) ? "|trusted|" : "|not trusted|";
    out += StatusText(store.Uninstall(base::Context::Background()));
    return out;
  });
  EXPECT_EQ(got,
            "сертификат добавлен только для браузеров: для остальных программ сертификат нужно "
            "установить вручную|trusted|удалить сертификат из доверенных нужно вручную: sudo rm '" +
                dir +
                "/vantrell.crt' && sudo update-ca-certificates: сертификат нужно установить "
                "вручную");
  EXPECT_EQ(CountOf(Log(), "update-ca-certificates"), 0u);
  EXPECT_EQ(ReadAll(dir + "/vantrell.crt"), "left by the administrator");
}

TEST_F(TrustStoreTest, OnAFreshAccountTheBrowserDatabaseIsMadeAndGetsTheRoot) {
  // No ".pki" yet: no browser has run on this account.
  const std::string dir = Layout(kDebianDir);
  ::chmod(dir.c_str(), 0555);
  GiveHomeToNobody();
  const TrustStore store = Store();
  const std::string got = AsNobody([&] {
    std::string out = StatusText(store.Install(base::Context::Background()));
    const Trust t = store.Check(base::Context::Background());
    out += t.browsers ? "|browsers" : "|no browsers";
    out += t.system ? "|system" : "|no system";
    return out;
  });
  EXPECT_EQ(got,
            "сертификат добавлен только для браузеров: для остальных программ сертификат нужно "
            "установить вручную|browsers|no system");
  EXPECT_NE(NssListing().find("BEGIN CERTIFICATE"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(Db().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(Exists(dir + "/vantrell.crt"));
}

TEST_F(TrustStoreTest, WhenNeitherStoreTakesTheRootEachSaysWhy) {
  // ".pki" is a file: the browser database cannot be made.
  WriteAll(home_ + "/.pki", "");
  const std::string dir = Layout(kDebianDir);
  ::chmod(dir.c_str(), 0555);
  GiveHomeToNobody();
  const TrustStore store = Store();
  const std::string got =
      AsNobody([&] { return StatusText(store.Install(base::Context::Background())); });
  EXPECT_NE(got.find("установка в хранилище системы требует прав администратора"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("хранилище браузеров: " + base::PathError("stat", home_ + "/.pki", ENOTDIR).Text()),
            std::string::npos)
      << got;
  EXPECT_FALSE(Exists(home_ + "/.pki/nssdb"));
}

TEST_F(TrustStoreTest, AQuoteInHomeSurvivesTheManualCommandAndCertutil) {
  UseHome(tmp_ / "it's home");
  MakeNssDatabase();
  const std::string dir = Layout(kDebianDir);
  ::setenv("HOME", home_.c_str(), 1);
  const TrustStore store(authority_, root_);  // the home folder comes from $HOME

  const std::string command = store.ManualCommand();
  EXPECT_NE(command.find("/it'\\''s home/data/Certificates/vantrell-ca.pem'"), std::string::npos)
      << command;
  // Pasted into a shell (sudo stands in as a plain runner), it installs the file.
  Tool("sudo", "export PATH='" + bin_ + "':/usr/bin:/bin; exec \"$@\"");
  ClearLog();
  auto r = base::Run(base::Context::Background(), {"/bin/sh", "-c", command});
  ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->output : r.error().Text());
  EXPECT_EQ(ReadAll(dir + "/vantrell.crt"), authority_->CertificatePEM());
  EXPECT_NE(Log().find("update-ca-certificates"), std::string::npos);

  ASSERT_EQ(StatusText(store.Install(base::Context::Background())), "ok");
  EXPECT_TRUE(store.IsTrusted(base::Context::Background()));
  ::unsetenv("HOME");
  EXPECT_FALSE(store.IsTrusted(base::Context::Background()));
}

TEST_F(TrustStoreTest, CancellingTheCallEndsTheRunningUpdate) {
  Layout(kDebianDir);
  const std::string pid_file = tmp_ / "update.pid";
  Tool("update-ca-certificates", "echo $$ > '" + pid_file + "'.tmp; /bin/mv '" + pid_file +
                                     "'.tmp '" + pid_file + "'; exec /bin/sleep 60");
  const TrustStore store = Store();
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  base::Status result;
  std::thread call([&, &ctx = ctx] { result = store.Install(ctx); });
  // Wait (bounded) for the update to be running.
  for (int i = 0; i < 2000 && !Exists(pid_file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  cancel();
  call.join();
  ASSERT_TRUE(Exists(pid_file));
  ASSERT_FALSE(result);
  EXPECT_TRUE(base::Is(result.error(), base::ErrCanceled)) << result.error().Text();
  EXPECT_EQ(result.error().Text(), "обновить хранилище доверенных сертификатов: context canceled");
  EXPECT_FALSE(base::ProcessAlive(std::stoi(ReadAll(pid_file))));
}

}  // namespace
}  // namespace vantrell::platform::certs
