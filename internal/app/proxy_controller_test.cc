#include "internal/app/proxy_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "internal/app/runtime_fixture.h"
#include "internal/proxy/server.h"
#include "internal/testing/listener.h"

namespace vantrell::app {
namespace {

using testing::Exists;

class CountingBreakpoints final : public BreakpointController {
 public:
  explicit CountingBreakpoints(std::atomic<int>& released) : released_(released) {}
  void ReleaseAll() override { ++released_; }
  void Pause(const base::Context&, proxy::Paused,
             std::function<void(proxy::Decision)> done) override {
    done(proxy::Decision{});
  }
  base::Status Resolve(const std::string&, const PauseDecision&) override {
    return base::Fail(ErrPauseGone);
  }
  std::vector<PausedExchange> Pending() const override { return {}; }
  void Subscribe(BreakpointListener) override {}
  base::Result<domain::mocks::Breakpoints> Rules() const override {
    return domain::mocks::Breakpoints{};
  }
  base::Result<domain::mocks::Breakpoints> SaveRule(domain::mocks::Breakpoint) override {
    return domain::mocks::Breakpoints{};
  }
  base::Result<domain::mocks::Breakpoints> DeleteRule(const domain::mocks::BreakpointID&) override {
    return domain::mocks::Breakpoints{};
  }
  base::Result<domain::mocks::Breakpoints> SetEnabled(bool) override {
    return domain::mocks::Breakpoints{};
  }

 private:
  std::atomic<int>& released_;
};

struct FakeTrust final : public TrustStore {
  std::atomic<bool>* trusted;
  std::atomic<int>* installs;
  platform::certs::Trust Check(const base::Context&) override {
    return {.system = *trusted, .browsers = *trusted};
  }
  base::Status Install(const base::Context&) override {
    ++*installs;
    *trusted = true;
    return base::Ok();
  }
  base::Status Uninstall(const base::Context&) override {
    *trusted = false;
    return base::Fail("удалить сертификат из доверенных нужно вручную");
  }
  std::string ManualCommand() override { return "sudo cp a b"; }
};

class ProxyControllerTest : public testing::RuntimeTest {
 protected:
  ProxyControllerTest() {
    ProxyControllerOptions po;
    po.trust = [this](const platform::certs::AuthorityPtr&) {
      auto t = std::make_unique<FakeTrust>();
      t->trusted = &trusted;
      t->installs = &installs;
      return t;
    };
    po.addresses = [this]() -> base::Result<std::vector<NetworkAddress>> {
      if (addresses_fail) return base::Fail("нет интерфейсов");
      return std::vector<NetworkAddress>{{"wlp2s0", "192.168.1.20"}};
    };
    po.tune = [](proxy::Options& o) { o.io_threads = 1; };
    options.controllers.proxy = ProxyControllerFactory(po);
    options.controllers.breakpoints = [this](Runtime&) {
      return std::make_unique<CountingBreakpoints>(released);
    };
  }

  ProxyController& P() { return rt->Proxy(); }
  void SetPort(int port) {
    ASSERT_TRUE(rt->Config().Update([&](config::Config& c) { c.proxy.port = port; }));
  }
  void OpenWorkspace() {
    ASSERT_TRUE(rt->CreateWorkspace(base::Context::Background(), Folder("p"), "Demo"));
  }
  static std::string Local(int port) { return "127.0.0.1:" + std::to_string(port); }

  std::atomic<int> released{0};
  std::atomic<bool> trusted{false};
  std::atomic<int> installs{0};
  bool addresses_fail = false;
  int port_ = vantrell::testing::FreeLoopbackPort();
};

TEST_F(ProxyControllerTest, StartNeedsAnOpenWorkspaceAndLoadsNothingWithoutOne) {
  EXPECT_TRUE(base::Is(P().Start(base::Context::Background()), ErrProxyNeedsWorkspace));
  EXPECT_FALSE(Exists(rt->Paths().Certificates()));
  ProxyState s = P().State();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.address, "127.0.0.1:9090");
  EXPECT_EQ(s.started_at, base::Time());
  EXPECT_EQ(s.dropped, 0);
  EXPECT_EQ(s.skipped, 0);
  EXPECT_FALSE(s.network);
  EXPECT_TRUE(s.devices.empty());
  // Stopping a proxy that never ran is fine, and still releases pauses.
  EXPECT_TRUE(P().Stop(base::Context::Background()));
  EXPECT_EQ(released, 2);
}

TEST_F(ProxyControllerTest, StartsOnceStopsAndKeepsShowingTheStoppedServer) {
  SetPort(port_);
  OpenWorkspace();
  ASSERT_TRUE(P().Start(base::Context::Background()));
  ProxyState first = P().State();
  EXPECT_TRUE(first.running);
  EXPECT_EQ(first.address, Local(port_));
  EXPECT_NE(first.started_at, base::Time());
  EXPECT_EQ(LogWith("корневой сертификат готов").size(), 1u);

  ASSERT_TRUE(P().Start(base::Context::Background()));  // running already: nothing changes
  EXPECT_EQ(P().State().started_at, first.started_at);

  ASSERT_TRUE(P().Stop(base::Context::Background()));
  EXPECT_EQ(released, 2);
  SetPort(port_ + 1 > 65535 ? port_ - 1 : port_ + 1);
  ProxyState stopped = P().State();
  EXPECT_FALSE(stopped.running);
  EXPECT_EQ(stopped.address, Local(port_));
  EXPECT_EQ(stopped.started_at, first.started_at);
  EXPECT_FALSE(P().Running());
}

TEST_F(ProxyControllerTest, AFailedStartIsForgottenAndTheNextBuildsAFreshServer) {
  OpenWorkspace();
  {
    vantrell::testing::LoopbackListener taken;
    SetPort(taken.port());
    EXPECT_FALSE(P().Start(base::Context::Background()));
    ProxyState s = P().State();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.address, Local(taken.port()));
    EXPECT_EQ(s.started_at, base::Time());
  }
  SetPort(port_);
  ASSERT_TRUE(P().Start(base::Context::Background()));
  EXPECT_TRUE(P().State().running);
}

TEST_F(ProxyControllerTest, SettingsRestartARunningProxyOnlyForANewAddress) {
  SetPort(port_);
  OpenWorkspace();
  config::Proxy p = rt->Config().Current().proxy;
  ASSERT_TRUE(P().ApplySettings(p));  // stopped: nothing starts
  EXPECT_FALSE(P().Running());

  ASSERT_TRUE(P().Start(base::Context::Background()));
  const base::Time started = P().State().started_at;
  p.capture_web_socket = !p.capture_web_socket;
  ASSERT_TRUE(P().ApplySettings(p));
  EXPECT_EQ(P().State().started_at, started);
  EXPECT_EQ(released, 0);

  const int next = vantrell::testing::FreeLoopbackPort();
  SetPort(next);
  ASSERT_TRUE(P().ApplySettings(rt->Config().Current().proxy));
  EXPECT_TRUE(P().State().running);
  EXPECT_EQ(P().State().address, Local(next));
  EXPECT_EQ(released, 2);

  // A port taken meanwhile: the proxy stays stopped at the settings' address.
  vantrell::testing::LoopbackListener taken;
  SetPort(taken.port());
  EXPECT_FALSE(P().ApplySettings(rt->Config().Current().proxy));
  EXPECT_FALSE(P().State().running);
  EXPECT_EQ(P().State().address, Local(taken.port()));
}

TEST_F(ProxyControllerTest, NetworkAccessStoresTheListenAddressAndRestarts) {
  SetPort(port_);
  OpenWorkspace();
  ASSERT_TRUE(P().Start(base::Context::Background()));
  auto on = P().SetNetworkAccess(true);
  ASSERT_TRUE(on) << on.error().Text();
  EXPECT_TRUE(on->running);
  EXPECT_TRUE(on->network);
  EXPECT_EQ(on->address, "0.0.0.0:" + std::to_string(port_));
  EXPECT_EQ(rt->Config().Current().proxy.listen_address, "0.0.0.0");

  ASSERT_TRUE(P().Stop(base::Context::Background()));
  auto off = P().SetNetworkAccess(false);  // stopped: only the settings change
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->running);
  EXPECT_FALSE(off->network);
  EXPECT_EQ(rt->Config().Current().proxy.listen_address, "127.0.0.1");

  EXPECT_EQ(P().NetworkAddresses().size(), 1u);
  addresses_fail = true;
  EXPECT_TRUE(P().NetworkAddresses().empty());
  EXPECT_EQ(LogWith("определить сетевые адреса компьютера").size(), 1u);
}

TEST_F(ProxyControllerTest, CertificateStateAndTrustChanges) {
  auto cert = P().Certificate(base::Context::Background());
  ASSERT_TRUE(cert) << cert.error().Text();
  EXPECT_TRUE(cert->exists);
  EXPECT_FALSE(cert->trusted);
  EXPECT_EQ(cert->file_path, rt->Paths().Certificates() + "/vantrell-ca.pem");
  EXPECT_EQ(cert->common_name.empty(), false);
  EXPECT_EQ(cert->manual_command, "sudo cp a b");
  EXPECT_EQ(cert->trust_method, "systemStore");

  auto installed = P().InstallCertificate(base::Context::Background());
  ASSERT_TRUE(installed);
  EXPECT_TRUE(installed->trusted);
  EXPECT_EQ(installed->fingerprint, cert->fingerprint);
  EXPECT_EQ(LogWith("корневой сертификат установлен в доверенные").size(), 1u);
  EXPECT_EQ(P().UninstallCertificate(base::Context::Background()).error().Text(),
            "удалить сертификат из доверенных нужно вручную");
  EXPECT_EQ(LogWith("корневой сертификат готов").size(), 1u);  // loaded once
  EXPECT_TRUE(P().Issuer());
}

TEST_F(ProxyControllerTest, AnAuthorityThatCannotBeMadeIsTriedAgainLater) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not hold back root";
  const std::string data = rt->Paths().Data;
  ASSERT_EQ(::chmod(data.c_str(), 0500), 0);
  EXPECT_FALSE(P().Certificate(base::Context::Background()));
  EXPECT_FALSE(P().Issuer());
  ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
  EXPECT_TRUE(P().Certificate(base::Context::Background()));
}

}  // namespace
}  // namespace vantrell::app
