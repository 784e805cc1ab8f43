#include "internal/app/controllers.h"

#include "internal/app/runtime.h"
#include "internal/app/session.h"
#include "internal/platform/netinfo/netinfo.h"

namespace vantrell::app {

ProxyState StoppedProxyState(const Runtime& runtime) {
  const config::Proxy p = runtime.Config().Current().proxy;
  ProxyState s;
  s.address = fmt::format("{}:{}", p.listen_address, p.port);
  runtime.FillStoreState(s);
  s.skipped = runtime.Skipped();
  s.network = !platform::netinfo::IsLoopback(p.listen_address);
  return s;
}

namespace {

const base::Error ErrNoProxy = base::Error::Sentinel("прокси недоступен в этой сборке");

class ProxyStandIn final : public ProxyController {
 public:
  explicit ProxyStandIn(const Runtime& runtime) : runtime_(runtime) {}
  base::Status Start(const base::Context&) override { return base::Fail(ErrNoProxy); }
  base::Status Stop(const base::Context&) override { return base::Ok(); }
  bool Running() const override { return false; }
  ProxyState State() const override { return StoppedProxyState(runtime_); }
  base::Status ApplySettings(const config::Proxy&) override { return base::Ok(); }
  base::Result<ProxyState> SetNetworkAccess(bool) override { return base::Fail(ErrNoProxy); }
  std::vector<NetworkAddress> NetworkAddresses() override { return {}; }
  base::Result<CertificateState> Certificate(const base::Context&) override {
    return base::Fail(ErrNoProxy);
  }
  base::Result<CertificateState> InstallCertificate(const base::Context&) override {
    return base::Fail(ErrNoProxy);
  }
  base::Result<CertificateState> UninstallCertificate(const base::Context&) override {
    return base::Fail(ErrNoProxy);
  }
  base::Result<std::shared_ptr<platform::certs::Issuer>> Issuer() override {
    return base::Fail(ErrNoProxy);
  }

 private:
  const Runtime& runtime_;
};

class MockServersStandIn final : public MockServerController {
 public:
  base::Status Shutdown(const base::Context&) override { return base::Ok(); }
  base::Status StopAll(const base::Context&) override { return base::Ok(); }
  void StopForeign(const base::Context&, const Session*) override {}
  void Restore(const base::Context&) override {}
  void ResetJournal() override {}
};

class BreakpointsStandIn final : public BreakpointController {
 public:
  void Pause(const base::Context&, proxy::Paused,
             std::function<void(proxy::Decision)> done) override {
    proxy::Decision d;
    d.not_paused = true;
    done(std::move(d));
  }
  base::Status Resolve(const std::string&, const PauseDecision&) override {
    return base::Fail(ErrPauseGone);
  }
  void ReleaseAll() override {}
  std::vector<PausedExchange> Pending() const override { return {}; }
  void Subscribe(BreakpointListener) override {}
  base::Result<domain::mocks::Breakpoints> Rules() const override {
    return base::Fail(ErrNoWorkspace);
  }
  base::Result<domain::mocks::Breakpoints> SaveRule(domain::mocks::Breakpoint) override {
    return base::Fail(ErrNoWorkspace);
  }
  base::Result<domain::mocks::Breakpoints> DeleteRule(const domain::mocks::BreakpointID&) override {
    return base::Fail(ErrNoWorkspace);
  }
  base::Result<domain::mocks::Breakpoints> SetEnabled(bool) override {
    return base::Fail(ErrNoWorkspace);
  }
};

class UpdatesStandIn final : public UpdateController {
 public:
  Recovery Recover() override { return Recovery::kNone; }
  void Start() override {}
  void Close() override {}
  void SetQuit(std::function<void()>) override {}
  void MarkStarted() override {}
  bool Enabled() const override { return false; }
  void OnChange(UpdateListener) override {}
  UpdateState State() const override {
    UpdateState s;
    s.current = std::string(kVersion);
    return s;
  }
  UpdateResult Check(const base::Context&) override {
    return {State(), base::Fail(ErrUpdatesDisabled)};
  }
  base::Status Download(const base::Context&) override { return base::Fail(ErrUpdatesDisabled); }
  void DownloadInBackground() override {}
  UpdateResult Skip() override { return {State(), base::Fail(ErrNoUpdate)}; }
  void DismissOutcome() override {}
  std::vector<std::string> Activity() const override { return {}; }
  base::Status Install() override { return base::Fail(ErrNotDownloaded); }
};

}  // namespace

std::unique_ptr<ProxyController> NewProxyStandIn(const Runtime& runtime) {
  return std::make_unique<ProxyStandIn>(runtime);
}
std::unique_ptr<MockServerController> NewMockServersStandIn() {
  return std::make_unique<MockServersStandIn>();
}
std::unique_ptr<BreakpointController> NewBreakpointsStandIn() {
  return std::make_unique<BreakpointsStandIn>();
}
std::unique_ptr<ClientScenarios> NewClientStandIn() { return std::make_unique<ClientScenarios>(); }

base::Result<SendOutcome> ClientScenarios::Send(const base::Context&, domain::apiclient::Request,
                                                const std::string&) {
  return base::Fail(ErrClientUnavailable);
}
base::Result<RequestImport> ClientScenarios::FromExchange(const base::Context&,
                                                          const std::string&) {
  return base::Fail(ErrClientUnavailable);
}
base::Result<BranchImport> ClientScenarios::SaveBranch(const base::Context&, const std::string&,
                                                       const std::string&) {
  return base::Fail(ErrClientUnavailable);
}
base::Result<CurlCommand> ClientScenarios::CurlFor(const base::Context&,
                                                   const domain::apiclient::Request&,
                                                   const std::string&) {
  return base::Fail(ErrClientUnavailable);
}
base::Result<CurlCommand> ClientScenarios::CurlForExchange(const base::Context&,
                                                           const std::string&) {
  return base::Fail(ErrClientUnavailable);
}
base::Result<CurlImport> ClientScenarios::FromCurl(const std::string&) {
  return base::Fail(ErrClientUnavailable);
}
std::unique_ptr<UpdateController> NewUpdatesStandIn() { return std::make_unique<UpdatesStandIn>(); }

}  // namespace vantrell::app
