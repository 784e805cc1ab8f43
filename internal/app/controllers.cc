#include "internal/app/controllers.h"

#include "internal/app/session.h"

namespace vantrell::app {
namespace {

class ProxyStandIn final : public ProxyController {
 public:
  base::Status Start(const base::Context&) override {
    return base::Fail("прокси недоступен в этой сборке");
  }
  base::Status Stop(const base::Context&) override { return base::Ok(); }
  bool Running() const override { return false; }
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
class ClientStandIn final : public ClientScenarios {};

class MonitoringStandIn final : public MonitoringController {
 public:
  void Start(const base::Context&, std::shared_ptr<Session>) override {}
  void Stop() override {}
  void Reload() override {}
  void SetNotifier(std::function<void(std::string, std::string)>) override {}
};

class UpdatesStandIn final : public UpdateController {
 public:
  Recovery Recover() override { return Recovery::kNone; }
  void Start() override {}
  void Close() override {}
  void SetQuit(std::function<void()>) override {}
  void MarkStarted() override {}
};

}  // namespace

std::unique_ptr<ProxyController> NewProxyStandIn() { return std::make_unique<ProxyStandIn>(); }
std::unique_ptr<MockServerController> NewMockServersStandIn() {
  return std::make_unique<MockServersStandIn>();
}
std::unique_ptr<BreakpointController> NewBreakpointsStandIn() {
  return std::make_unique<BreakpointsStandIn>();
}
std::unique_ptr<ClientScenarios> NewClientStandIn() { return std::make_unique<ClientStandIn>(); }
std::unique_ptr<MonitoringController> NewMonitoringStandIn() {
  return std::make_unique<MonitoringStandIn>();
}
std::unique_ptr<UpdateController> NewUpdatesStandIn() { return std::make_unique<UpdatesStandIn>(); }

}  // namespace vantrell::app
