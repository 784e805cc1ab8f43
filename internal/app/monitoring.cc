#include "internal/app/monitoring.h"

#include <utility>

#include "internal/app/client_scenarios.h"
#include "internal/app/monitoring_schedule.h"
#include "internal/app/runtime.h"

namespace vantrell::app {
namespace uptime = domain::uptime;
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// A loop that wakes later than this after its plan (a suspended machine) puts the missed
// checks off by kCatchUp instead of starting them all at once.
constexpr nanoseconds kLateWake = seconds(60);
constexpr nanoseconds kCatchUp = seconds(15);
// How long a monitor's file may be away (a checkout, an edit in progress) before the monitor
// counts as deleted.
constexpr nanoseconds kGoneAfter = seconds(60);

}  // namespace

// --- Monitoring

Monitoring::Monitoring(Runtime& runtime, requester::Executor executor)
    : runtime_(runtime),
      executor_(std::make_shared<const requester::Executor>(std::move(executor))),
      listeners_(std::make_shared<const std::vector<MonitoringListener>>()) {}

Monitoring::~Monitoring() { Monitoring::Stop(); }

void Monitoring::Start(const base::Context& ctx, std::shared_ptr<Session> session) {
  Stop();
  if (!session) return;
  auto schedule = std::make_shared<Schedule>(*this, std::move(session), ctx);
  {
    std::lock_guard lk(mu_);
    active_ = schedule;
  }
  schedule->Restore();
  schedule->StartLoop();
}

void Monitoring::Stop() {
  std::shared_ptr<Schedule> schedule;
  {
    std::lock_guard lk(mu_);
    schedule = std::move(active_);
    active_.reset();
  }
  if (schedule) schedule->Close();
}

void Monitoring::Reload() {
  if (auto schedule = Active()) schedule->Reload();
}

void Monitoring::SetNotifier(Notifier notify) {
  std::lock_guard lk(mu_);
  notify_ = std::move(notify);
}

void Monitoring::Subscribe(MonitoringListener listener) {
  std::lock_guard lk(mu_);
  auto next = std::make_shared<std::vector<MonitoringListener>>(*listeners_);
  next->push_back(std::move(listener));
  listeners_ = std::move(next);
}

std::vector<uptime::MonitorState> Monitoring::States() const {
  if (auto schedule = Active()) return schedule->States();
  return {};
}

base::Result<std::vector<uptime::Beat>> Monitoring::CheckNow(
    const base::Context& ctx, const std::vector<uptime::MonitorID>& ids) {
  auto schedule = Active();
  if (!schedule) return base::Fail(ErrNoWorkspace);
  return schedule->CheckNow(ctx, ids);
}

std::shared_ptr<Monitoring::Schedule> Monitoring::Active() const {
  std::lock_guard lk(mu_);
  return active_;
}

void Monitoring::Publish(const MonitoringUpdate& update) const {
  std::shared_ptr<const std::vector<MonitoringListener>> listeners;
  {
    std::lock_guard lk(mu_);
    listeners = listeners_;
  }
  for (const auto& l : *listeners) l(update);
}

void Monitoring::Alert(const std::string& title, const std::string& body) const {
  Notifier notify;
  {
    std::lock_guard lk(mu_);
    notify = notify_;
  }
  if (notify) notify(title, body);
}

requester::Executor MonitoringExecutor() {
  return requester::Executor(ClientUserAgent(), kMonitorMaxBody);
}

std::function<std::unique_ptr<Monitoring>(Runtime&)> MonitoringFactory(
    std::function<requester::Executor(requester::Executor)> tune) {
  return [tune = std::move(tune)](Runtime& runtime) {
    requester::Executor executor = MonitoringExecutor();
    if (tune) executor = tune(std::move(executor));
    return std::make_unique<Monitoring>(runtime, std::move(executor));
  };
}

namespace {

class MonitoringStandIn final : public Monitoring {
 public:
  explicit MonitoringStandIn(Runtime& runtime) : Monitoring(runtime, MonitoringExecutor()) {}
  void Start(const base::Context&, std::shared_ptr<Session>) override {}
  void Stop() override {}
  void Reload() override {}
};

}  // namespace

std::unique_ptr<Monitoring> NewMonitoringStandIn(Runtime& runtime) {
  return std::make_unique<MonitoringStandIn>(runtime);
}

// --- Schedule

Monitoring::Schedule::Schedule(Monitoring& owner, std::shared_ptr<Session> session,
                               const base::Context& parent)
    : owner_(owner),
      session_(std::move(session)),
      clock_(owner.runtime_.Clock()),
      workspace_(session_->Workspace().id.String()) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::WithoutCancel(parent));
  ctx_ = ctx;
  cancel_ = cancel;
}

Monitoring::Schedule::~Schedule() { Close(); }

void Monitoring::Schedule::Restore() {
  auto latest = session_->Checks()->Latest(ctx_);
  if (!latest) Warn("прочитать последние проверки мониторов", latest.error());
  auto open = session_->Checks()->OpenIncidents(ctx_);
  if (!open) Warn("прочитать открытые инциденты", open.error());
  {
    std::lock_guard lk(mu_);
    plan_.Restore(latest ? *latest : std::map<uptime::MonitorID, uptime::Beat>{},
                  open ? *open : std::map<uptime::MonitorID, uptime::Incident>{});
  }
  Reload();
}

void Monitoring::Schedule::Reload() {
  std::lock_guard serial(reload_mu_);
  auto entries = session_->Stores().monitors->List(ctx_);
  if (!entries) {
    Warn("прочитать мониторы", entries.error());
    return;
  }
  const base::Reading now = Now();
  {
    std::lock_guard lk(mu_);
    plan_.Reload(std::move(*entries), now);
  }
  DropGone(now);
  wake_.Wake();
}

void Monitoring::Schedule::DropGone(const base::Reading& now) {
  std::vector<std::pair<uptime::MonitorID, uptime::Tracker>> gone;
  {
    std::lock_guard lk(mu_);
    gone = plan_.TakeGone(now, kGoneAfter);
  }
  for (const auto& [id, tracker] : gone) {
    if (tracker.status != uptime::kDown) continue;
    if (auto st = session_->Checks()->CloseIncident(ctx_, id, now.wall); !st) {
      Warn("закрыть инцидент удалённого монитора", st.error());
    }
  }
}

void Monitoring::Schedule::StartLoop() {
  loop_ = std::thread([this] { Loop(); });
}

void Monitoring::Schedule::Close() {
  {
    std::lock_guard lk(mu_);
    closing_ = true;
  }
  cancel_();
  wake_.Wake();
  if (loop_.joinable()) loop_.join();
  // Without a loop (stopped before it began) the checks are awaited here.
  std::unique_lock lk(mu_);
  idle_.wait(lk, [this] { return checks_ == 0; });
}

void Monitoring::Schedule::Loop() {
  base::Reading expected = Now();
  base::Mono until = expected.mono;  // the first pass runs at once
  for (;;) {
    clock_.Wait(wake_, until);
    if (ctx_.Done()) break;
    const base::Reading now = Now();
    const bool trusted = session_->Trusted();
    std::vector<uptime::MonitorID> due;
    {
      std::lock_guard lk(mu_);
      if (now - expected > kLateWake) plan_.Postpone(now.Add(kCatchUp));
      if (!closing_ && trusted) {
        due = plan_.Due(now);
        checks_ += static_cast<int64_t>(due.size());
      }
    }
    for (auto& id : due) Submit(std::move(id), false, nullptr);
    DropGone(now);
    const base::Reading at = Now();
    nanoseconds wait = kLateWake;  // untrusted: once a minute
    if (trusted) {
      std::lock_guard lk(mu_);
      wait = plan_.Wait(at);
    }
    expected = at.Add(wait);
    until = expected.mono;
  }
  std::unique_lock lk(mu_);
  idle_.wait(lk, [this] { return checks_ == 0; });
}

std::vector<uptime::MonitorState> Monitoring::Schedule::States() const {
  std::lock_guard lk(mu_);
  return plan_.States();
}

std::vector<uptime::Beat> Monitoring::Schedule::CheckNow(
    const base::Context& ctx, const std::vector<uptime::MonitorID>& ids) {
  std::vector<uptime::MonitorID> accepted;
  {
    std::lock_guard lk(mu_);
    if (!closing_) {
      accepted = plan_.Accept(ids);
      checks_ += static_cast<int64_t>(accepted.size());
    }
  }
  if (accepted.empty()) return {};
  // Shared with the checks, so a caller that left never holds one up.
  struct Results {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<uptime::Beat> beats;
  };
  auto results = std::make_shared<Results>();
  const size_t n = accepted.size();
  for (auto& id : accepted) {
    Submit(std::move(id), true, [results](uptime::Beat beat) {
      {
        std::lock_guard lk(results->mu);
        results->beats.push_back(std::move(beat));
      }
      results->cv.notify_all();
    });
  }
  base::Context::Registration ended = ctx.OnDone([results] {
    std::lock_guard lk(results->mu);
    results->cv.notify_all();
  });
  std::vector<uptime::Beat> out;
  {
    std::unique_lock lk(results->mu);
    results->cv.wait(lk, [&] { return results->beats.size() == n || ctx.Done(); });
    for (auto& b : results->beats)
      if (!b.monitor_id.empty()) out.push_back(std::move(b));
  }
  return out;
}

void Monitoring::Schedule::Submit(uptime::MonitorID id, bool manual,
                                  std::function<void(uptime::Beat)> done) {
  auto job = [this, id = std::move(id), manual, done = std::move(done)] {
    uptime::Beat beat = Run(id, manual);
    if (done) done(std::move(beat));
    std::lock_guard lk(mu_);
    if (--checks_ == 0) idle_.notify_all();
  };
  if (!workers_.Submit(job)) job();
}

uptime::Beat Monitoring::Schedule::Run(const uptime::MonitorID& id, bool manual) {
  if (ctx_.Done()) {
    Release(id);
    return {};
  }
  uptime::MonitorEntry entry;
  {
    std::lock_guard lk(mu_);
    uptime::Planned* p = plan_.Find(id);
    if (!p) return {};
    if (!p->FromFile()) {  // its file went away before the check began
      p->running = false;
      return {};
    }
    entry = p->entry;
  }
  PublishState(id, {});
  Observed observed = Observe(entry);
  if (ctx_.Done()) {
    Release(id);
    return {};
  }
  return Record(base::Context::WithoutCancel(ctx_), observed.exchange, manual, entry,
                observed.observation, observed.mask);
}

void Monitoring::Schedule::PublishState(const uptime::MonitorID& id,
                                        std::vector<uptime::Beat> beats) {
  std::lock_guard order(publish_mu_);
  uptime::MonitorState state;
  {
    std::lock_guard lk(mu_);
    state = plan_.State(id);
  }
  owner_.Publish(MonitoringUpdate{workspace_, std::move(beats), {std::move(state)}});
}

void Monitoring::Schedule::Release(const uptime::MonitorID& id) {
  std::lock_guard lk(mu_);
  plan_.Release(id);
}

void Monitoring::Schedule::Warn(std::string_view message, const base::Error& error) const {
  session_->Logger()->Warn(message, {{"error", error}});
}

}  // namespace vantrell::app
