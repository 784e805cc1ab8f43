// A runtime over a temporary home folder, with recording controllers that can be told to
// fail, for the tests of the runtime, the session and the workspace lifecycle.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/app/app_test_util.h"
#include "internal/app/monitoring.h"
#include "internal/app/runtime.h"
#include "internal/base/path.h"

namespace vantrell::app::testing {

// What the recording controllers saw, one line per call.
struct Calls {
  std::mutex mu;
  std::vector<std::string> lines;
  std::shared_ptr<Runtime>* runtime = nullptr;
  // When set, calls also tell whether this session is closed yet.
  std::weak_ptr<Session> watched;

  void Add(const std::string& name) {
    std::string line = name;
    if (runtime != nullptr && *runtime) {
      auto current = (*runtime)->Current();
      line += " cur=" + (current ? base::BaseName(current->directory) : std::string("-"));
      auto recent = (*runtime)->Recent().List();
      line += " top=" + (recent.empty() ? std::string("-") : base::BaseName(recent[0].directory));
    }
    if (auto w = watched.lock()) line += w->Closed() ? " old=closed" : " old=open";
    std::lock_guard l(mu);
    lines.push_back(line);
  }
  std::vector<std::string> Take() {
    std::lock_guard l(mu);
    return std::exchange(lines, {});
  }
};

// The remaining time of a context's deadline, in whole seconds (rounded), or -1.
inline int SecondsLeft(const base::Context& ctx) {
  auto d = ctx.Deadline();
  if (!d) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - base::Clock::now());
  return static_cast<int>((left.count() + 500) / 1000);
}

class FakeProxy final : public ProxyController {
 public:
  explicit FakeProxy(Calls& calls) : calls_(calls) {}
  // Honours its context the way the real controller does: an ended one starts nothing.
  base::Status Start(const base::Context& ctx) override {
    calls_.Add("proxy.Start");
    if (fail_start) return base::Fail(*fail_start);
    if (ctx.Done()) return ctx.Err();
    start_ctx = ctx;
    running = true;
    return base::Ok();
  }
  base::Status Stop(const base::Context& ctx) override {
    calls_.Add("proxy.Stop");
    stop_seconds_left = SecondsLeft(ctx);
    stop_cancelled = ctx.Done();
    if (fail_stop) return base::Fail(*fail_stop);
    running = false;
    return base::Ok();
  }
  bool Running() const override { return running; }
  ProxyState State() const override {
    ProxyState s;
    s.running = running;
    return s;
  }
  base::Status ApplySettings(const config::Proxy&) override { return base::Ok(); }
  base::Result<ProxyState> SetNetworkAccess(bool) override { return State(); }
  std::vector<NetworkAddress> NetworkAddresses() override { return {}; }
  base::Result<CertificateState> Certificate(const base::Context&) override {
    return base::Fail("нет сертификата");
  }
  base::Result<CertificateState> InstallCertificate(const base::Context&) override {
    return base::Fail("нет сертификата");
  }
  base::Result<CertificateState> UninstallCertificate(const base::Context&) override {
    return base::Fail("нет сертификата");
  }
  base::Result<std::shared_ptr<platform::certs::Issuer>> Issuer() override {
    return base::Fail("нет сертификата");
  }

  bool running = false;
  std::optional<base::Context> start_ctx;  // the context of the last start
  std::optional<base::Error> fail_start, fail_stop;
  int stop_seconds_left = -2;
  bool stop_cancelled = false;

 private:
  Calls& calls_;
};

class FakeMockServers final : public MockServerController {
 public:
  FakeMockServers(Calls& calls, Runtime& rt) : calls_(calls), rt_(rt) {}
  base::Status Shutdown(const base::Context& ctx) override {
    calls_.Add("mocks.Shutdown");
    shutdown_seconds_left = SecondsLeft(ctx);
    if (fail_shutdown) return base::Fail(*fail_shutdown);
    return base::Ok();
  }
  base::Status StopAll(const base::Context&) override {
    calls_.Add("mocks.StopAll");
    if (fail_stop_all) return base::Fail(*fail_stop_all);
    return base::Ok();
  }
  void StopForeign(const base::Context&, const Session* keep) override {
    std::string who = "none";
    if (keep != nullptr) {
      auto current = rt_.Session();
      who = current && current->get() == keep ? "current" : "other";
    }
    calls_.Add("mocks.StopForeign(" + who + ")");
    if (on_stop_foreign) on_stop_foreign();
  }
  void Restore(const base::Context& ctx) override {
    calls_.Add("mocks.Restore");
    restore_ctx = ctx;
  }
  void ResetJournal() override { calls_.Add("mocks.ResetJournal"); }
  int64_t RunningCount() const override { return running_count; }

  std::optional<base::Error> fail_shutdown, fail_stop_all;
  int64_t running_count = 0;
  int shutdown_seconds_left = -2;
  std::function<void()> on_stop_foreign;     // runs right after the swap
  std::optional<base::Context> restore_ctx;  // the context of the last restore

 private:
  Calls& calls_;
  Runtime& rt_;
};

class FakeMonitoring final : public Monitoring {
 public:
  FakeMonitoring(Calls& calls, Runtime& rt) : Monitoring(rt, MonitoringExecutor()), calls_(calls) {}
  void Start(const base::Context&, std::shared_ptr<Session> session) override {
    calls_.Add("monitoring.Start(" + base::BaseName(session->Workspace().directory) + ")");
  }
  void Stop() override { calls_.Add("monitoring.Stop"); }
  // A reload from another thread is the file watcher's answer to files the test wrote a
  // moment ago: it is told apart, so that a test counts what its own calls reloaded.
  void Reload() override {
    calls_.Add(std::this_thread::get_id() == owner_ ? "monitoring.Reload"
                                                    : "monitoring.Reload(watcher)");
  }
  void SetNotifier(Notifier) override {}

 private:
  Calls& calls_;
  const std::thread::id owner_ = std::this_thread::get_id();
};

class FakeUpdates final : public UpdateController {
 public:
  explicit FakeUpdates(Calls& calls) : calls_(calls) {}
  Recovery Recover() override { return Recovery::kNone; }
  void Start() override {}
  void Close() override { calls_.Add("updates.Close"); }
  void SetQuit(std::function<void()>) override {}
  void MarkStarted() override {}
  bool Enabled() const override { return false; }
  void OnChange(UpdateListener) override {}
  UpdateState State() const override { return {}; }
  UpdateResult Check(const base::Context&) override { return {}; }
  base::Status Download(const base::Context&) override { return base::Ok(); }
  void DownloadInBackground() override {}
  UpdateResult Skip() override { return {}; }
  void DismissOutcome() override {}
  std::vector<std::string> Activity() const override { return {}; }
  base::Status Install() override { return base::Ok(); }

 private:
  Calls& calls_;
};

// A home folder with the XDG folders inside it, and a runtime over it.
class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { Boot(); }
  void TearDown() override {
    if (rt) (void)rt->Close();
  }

  // Builds the runtime (again) with the current options.
  void Boot() {
    calls.runtime = &rt;
    RuntimeOptions o = options;
    if (!o.controllers.proxy) {
      o.controllers.proxy = [this](Runtime&) {
        auto p = std::make_unique<FakeProxy>(calls);
        proxy = p.get();
        return p;
      };
    }
    if (!o.controllers.mock_servers) {
      o.controllers.mock_servers = [this](Runtime& r) {
        auto m = std::make_unique<FakeMockServers>(calls, r);
        mocks = m.get();
        return m;
      };
    }
    if (!o.controllers.monitoring) {
      o.controllers.monitoring = [this](Runtime& rt) {
        return std::make_unique<FakeMonitoring>(calls, rt);
      };
    }
    if (!o.controllers.updates) {
      o.controllers.updates = [this](Runtime&) { return std::make_unique<FakeUpdates>(calls); };
    }
    auto booted = Runtime::Bootstrap(false, o, [this](std::string_view name) { return Env(name); });
    ASSERT_TRUE(booted) << booted.error().Text();
    rt = *booted;
  }

  std::string Env(std::string_view name) const {
    if (name == "HOME") return home.path();
    if (name == "XDG_DATA_HOME") return home / ".local/share";
    if (name == "XDG_CONFIG_HOME") return home / ".config";
    if (name == "XDG_CACHE_HOME") return home / ".cache";
    return "";
  }

  std::vector<LogLine> LogWith(std::string_view msg) const {
    std::vector<LogLine> out;
    std::istringstream in(ReadText(rt->Logger()->FilePath()));
    std::string line;
    while (std::getline(in, line)) {
      auto v = base::json::Parse(line);
      if (!v || !v->is_object() || v->as_object().at("msg").as_string() != msg) continue;
      LogLine l;
      l.level = std::string(v->as_object().at("level").as_string());
      l.msg = std::string(msg);
      l.attrs = *v;
      out.push_back(std::move(l));
    }
    return out;
  }

  // A new folder for workspaces, below the home folder.
  std::string Folder(std::string_view name) const {
    std::string p = home / ("work/" + std::string(name));
    std::filesystem::create_directories(p);
    return p;
  }

  void SetAutoStart(bool on) {
    ASSERT_TRUE(rt->Config().Update([&](config::Config& c) { c.proxy.auto_start = on; }));
  }

  TempDir home;
  RuntimeOptions options;
  Calls calls;
  std::shared_ptr<Runtime> rt;
  FakeProxy* proxy = nullptr;
  FakeMockServers* mocks = nullptr;
};

}  // namespace vantrell::app::testing
