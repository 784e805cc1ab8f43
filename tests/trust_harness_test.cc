// Trusting the root certificate, end to end: the harness's trust store works below a root of
// the test's own, the browser database is a real one made with certutil in the temporary
// home, and fake system tools (first and alone on PATH) log their command lines.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/harness_fixture.h"

namespace vantrell::testing {
namespace {

std::string RealCertutil() {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::string p = std::string(dir) + "/certutil";
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

void WriteText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

class TrustHarnessTest : public HarnessIntegrationTest {
 protected:
  void SetUp() override {
    certutil_ = RealCertutil();
    if (certutil_.empty()) GTEST_SKIP() << "certutil (libnss3-tools) is not installed";
    tools_ = fs::temp_directory_path() /
             ("vt-trust-tools-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(tools_);
    fs::create_directories(tools_ / "bin");
    fs::create_directories(tools_ / "root");
    log_ = tools_ / "log";
    WriteText(log_, "");
    Tool("certutil", "exec " + certutil_ + " \"$@\"");
    for (const char* update : {"update-ca-certificates", "update-ca-trust", "trust"}) {
      Tool(update, "exit 0");
    }
    extra_env_["PATH"] = (tools_ / "bin").string();
    extra_env_["VANTRELL_HARNESS_TRUST_ROOT"] = (tools_ / "root").string();
    HarnessIntegrationTest::SetUp();
  }
  void TearDown() override {
    if (certutil_.empty()) return;
    HarnessIntegrationTest::TearDown();
    fs::remove_all(tools_);
  }

  void Tool(const std::string& name, const std::string& body) {
    const fs::path p = tools_ / "bin" / name;
    WriteText(p, "#!/bin/sh\nprintf '%s\\n' \"" + name + " $*\" >> '" + log_.string() + "'\n" +
                     body + "\n");
    ::chmod(p.c_str(), 0755);
  }
  std::string Log() const { return ReadFile(log_); }
  void ClearLog() const { WriteText(log_, ""); }
  fs::path AnchorFolder() const {
    const fs::path p = tools_ / "root" / "usr/local/share/ca-certificates";
    fs::create_directories(p);
    return p;
  }
  void MakeNssDatabase(const std::string& home) const {
    const std::string db = home + "/.pki/nssdb";
    fs::create_directories(db);
    auto r = base::Run(base::Context::Background(),
                       {certutil_, "-N", "-d", "sql:" + db, "--empty-password"});
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->output : r.error().Text());
  }

  std::string certutil_;
  fs::path tools_, log_;
};

TEST_F(TrustHarnessTest, WithoutAnAnchorFolderTheUserInstallsByHand) {
  MakeNssDatabase(home_);
  json::Value state = Call("ProxyService.Certificate");
  EXPECT_FALSE(state.at("trusted").as_bool());
  EXPECT_NE(Log().find("certutil"), std::string::npos);  // the state read asks the database
  ClearLog();
  EXPECT_EQ(CallError("ProxyService.InstallCertificate"),
            "хранилище доверенных сертификатов системы не найдено: сертификат нужно установить "
            "вручную");
  EXPECT_EQ(Log(), "");
}

TEST_F(TrustHarnessTest, InstalledRootIsTrustedUntilItIsMadeAnew) {
  MakeNssDatabase(home_);
  const fs::path anchors = AnchorFolder();
  json::Value state = Call("ProxyService.InstallCertificate");
  EXPECT_TRUE(state.at("trusted").as_bool());
  const std::string pem_path(state.at("filePath").as_string());
  EXPECT_EQ(ReadFile(anchors / "vantrell.crt"), ReadFile(pem_path));
  EXPECT_NE(Log().find("update-ca-certificates"), std::string::npos) << Log();
  EXPECT_EQ(std::string(state.at("manualCommand").as_string()),
            "sudo cp '" + pem_path + "' '" + (anchors / "vantrell.crt").string() +
                "' && sudo update-ca-certificates");

  // A restart with the certificates gone makes a new root: the browsers' old entry does not
  // count for it.
  Stop();
  fs::remove_all(root_ / "data" / "vantrell" / "Certificates");
  Serve();
  state = Call("ProxyService.Certificate");
  EXPECT_FALSE(state.at("trusted").as_bool());
  EXPECT_TRUE(Call("ProxyService.InstallCertificate").at("trusted").as_bool());
}

TEST_F(TrustHarnessTest, AQuoteInTheHomeFolderIsQuotedForTheShell) {
  Stop();
  home_ = (root_ / "it's home").string();
  fs::create_directories(home_);
  extra_env_["HOME"] = home_;
  extra_env_["XDG_DATA_HOME"] = home_ + "/.local/share";
  Serve();
  const std::string command(Call("ProxyService.Certificate").at("manualCommand").as_string());
  EXPECT_NE(command.find("'" + home_.substr(0, home_.find('\'')) + "'\\''s home/.local/share/"),
            std::string::npos)
      << command;
}

TEST_F(TrustHarnessTest, EndingTheCallEndsTheRunningUpdate) {
  AnchorFolder();
  const fs::path pid_file = tools_ / "update.pid";
  Tool("update-ca-certificates", "echo $$ > '" + pid_file.string() + ".tmp'; /bin/mv '" +
                                     pid_file.string() + ".tmp' '" + pid_file.string() +
                                     "'; exec /bin/sleep 60");
  auto call =
      Child::Start({VANTRELL_HARNESS, "call", bridge_, "ProxyService.InstallCertificate", "[]"});
  ASSERT_TRUE(call) << call.error().Text();
  for (int i = 0; i < 3000 && !fs::exists(pid_file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(pid_file)) << Log();
  const int pid = std::stoi(ReadFile(pid_file));
  call->Signal(SIGKILL);
  call->Wait();
  EXPECT_TRUE(base::WaitForExit(base::Context::Background(), pid, std::chrono::seconds(20)));
  // The back end goes on serving.
  EXPECT_FALSE(Call("ProxyService.Certificate").at("trusted").as_bool());
}

}  // namespace
}  // namespace vantrell::testing
