#include "internal/app/controllers.h"

#include "internal/app/runtime.h"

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

class BreakpointsStandIn final : public BreakpointController {};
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
