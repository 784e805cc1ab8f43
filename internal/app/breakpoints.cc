#include "internal/app/breakpoints.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "internal/app/runtime.h"
#include "internal/base/crypto.h"
#include "internal/base/http.h"

namespace vantrell::app {

namespace mocks = domain::mocks;
namespace traffic = domain::traffic;
using Clock = std::chrono::steady_clock;

std::vector<HeaderPair> ToPairs(const traffic::Header& headers) {
  std::vector<HeaderPair> out;
  for (const auto& [name, values] : headers) {  // the map iterates names in byte order
    for (const auto& v : values) out.push_back({name, v});
  }
  return out;
}

traffic::Header FromPairs(const std::vector<HeaderPair>& pairs) {
  traffic::Header h;
  for (const auto& p : pairs) {
    if (p.name.empty()) continue;
    h[base::CanonicalHeaderName(p.name)].push_back(p.value);
  }
  return h;
}

namespace {

proxy::Decision Unchanged(const proxy::Paused& p) {
  proxy::Decision d;
  d.method = p.method;
  d.url = p.url;
  d.status_code = p.status_code;
  d.headers = p.headers;
  return d;
}

proxy::Decision AbortDecision() {
  proxy::Decision d;
  d.abort = true;
  return d;
}

}  // namespace

proxy::Decision ToProxyDecision(const proxy::Paused& paused, const PauseDecision& decision) {
  if (decision.abort) return AbortDecision();
  proxy::Decision d = Unchanged(paused);
  bool edit = decision.headers.has_value() || !decision.method.empty() || !decision.url.empty();
  if (!edit) return d;
  if (!decision.method.empty()) d.method = decision.method;
  if (!decision.url.empty()) d.url = decision.url;
  if (decision.status_code != 0) d.status_code = decision.status_code;
  if (decision.headers) d.headers = FromPairs(*decision.headers);
  if (paused.body_editable && decision.body_changed) {
    d.body = decision.body;
    d.body_changed = true;
  }
  return d;
}

namespace {

class Controller final : public BreakpointController {
 public:
  Controller(Runtime& runtime, BreakpointOptions options)
      : runtime_(runtime),
        timeout_(options.timeout),
        timer_([this](std::stop_token st) { TimerLoop(st); }) {}

  ~Controller() override {
    timer_.request_stop();
    {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    }
    timer_.join();
    // Whoever still waits continues unchanged; nothing may outlive the controller.
    ReleaseAll();
  }

  void Pause(const base::Context& ctx, proxy::Paused paused,
             std::function<void(proxy::Decision)> done) override {
    PausedExchange item;
    item.id = base::NewUuid();
    item.exchange_id = paused.exchange_id;
    item.stage = paused.stage;
    item.method = paused.method;
    item.url = paused.url;
    item.status_code = paused.status_code;
    item.headers = ToPairs(paused.headers);
    item.body = paused.body;
    item.body_editable = paused.body_editable;
    item.body_size = paused.body_size;
    item.paused_at = runtime_.Now();
    item.deadline = item.paused_at.Add(timeout_);
    const std::string id = item.id;
    {
      std::unique_lock lock(mu_);
      if (pending_.size() >= kMaxPendingPauses) {
        lock.unlock();
        runtime_.Logger()->Warn(
            "слишком много остановленных обменов, обмен продолжен без остановки",
            {{"url", paused.url}});
        proxy::Decision d = Unchanged(paused);
        d.not_paused = true;
        done(std::move(d));
        return;
      }
      auto entry = std::make_shared<Entry>();
      entry->item = item;
      entry->paused = std::move(paused);
      entry->done = std::move(done);
      entry->order = ++order_;
      entry->deadline = Clock::now() + timeout_;
      pending_.emplace(id, entry);
      deadlines_.emplace(entry->deadline, id);
      cv_.notify_all();
    }
    Notify(item, "");
    // Registered after the pause is known, so a client already gone ends it at once.
    base::Context::Registration reg = ctx.OnDone([this, id] { End(id, Ending::kClientGone, {}); });
    std::lock_guard lock(mu_);
    if (auto it = pending_.find(id); it != pending_.end())
      it->second->registration = std::move(reg);
    // Otherwise the pause has ended already, and the registration goes with this call.
  }

  base::Status Resolve(const std::string& id, const PauseDecision& decision) override {
    if (!End(id, Ending::kDecided, &decision)) return base::Fail(ErrPauseGone);
    return base::Ok();
  }

  void ReleaseAll() override {
    std::vector<std::string> ids;
    {
      std::lock_guard lock(mu_);
      for (const auto& [id, e] : pending_) ids.push_back(id);
    }
    for (const auto& id : ids) End(id, Ending::kReleased, nullptr);
  }

  std::vector<PausedExchange> Pending() const override {
    std::vector<std::shared_ptr<Entry>> entries;
    {
      std::lock_guard lock(mu_);
      for (const auto& [id, e] : pending_) entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      if (a->item.paused_at != b->item.paused_at) return a->item.paused_at < b->item.paused_at;
      return a->order < b->order;
    });
    std::vector<PausedExchange> out;
    for (const auto& e : entries) out.push_back(e->item);
    return out;
  }

  void Subscribe(BreakpointListener listener) override {
    std::lock_guard lock(mu_);
    listeners_.push_back(std::move(listener));
  }

  base::Result<mocks::Breakpoints> Rules() const override {
    VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
    return session->BreakpointRules();
  }

  base::Result<mocks::Breakpoints> SaveRule(mocks::Breakpoint rule) override {
    rule = rule.Normalize();
    if (rule.id.Empty()) rule.id = mocks::BreakpointID(base::NewUuid());
    VT_RETURN_IF_ERROR(rule.Validate());
    return Change([&rule](const mocks::Breakpoints& set) -> base::Result<mocks::Breakpoints> {
      return set.With(rule);
    });
  }

  base::Result<mocks::Breakpoints> DeleteRule(const mocks::BreakpointID& id) override {
    return Change([&id](const mocks::Breakpoints& set) { return set.Without(id); });
  }

  base::Result<mocks::Breakpoints> SetEnabled(bool on) override {
    auto set = Change([on](const mocks::Breakpoints& set) -> base::Result<mocks::Breakpoints> {
      mocks::Breakpoints next = set;
      next.enabled = on;
      return next;
    });
    if (set && !on) ReleaseAll();
    return set;
  }

 private:
  struct Entry {
    PausedExchange item;
    proxy::Paused paused;
    std::function<void(proxy::Decision)> done;
    uint64_t order = 0;
    Clock::time_point deadline;
    base::Context::Registration registration;
  };
  enum class Ending { kDecided, kReleased, kTimedOut, kClientGone };

  // Ends a pending pause with the decision its ending gives; false when it is no longer
  // pending. The first ending wins; the proxy hears of it once, and so do the listeners.
  bool End(const std::string& id, Ending how, const PauseDecision* decision) {
    std::shared_ptr<Entry> e;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(id);
      if (it == pending_.end()) return false;
      e = it->second;
      pending_.erase(it);
      auto range = deadlines_.equal_range(e->deadline);
      for (auto d = range.first; d != range.second; ++d) {
        if (d->second == id) {
          deadlines_.erase(d);
          break;
        }
      }
    }
    proxy::Decision d;
    switch (how) {
      case Ending::kDecided:
        d = ToProxyDecision(e->paused, *decision);
        break;
      case Ending::kReleased:
        d = Unchanged(e->paused);
        break;
      case Ending::kTimedOut:
        runtime_.Logger()->Info("остановленный обмен продолжен по истечении времени",
                                {{"url", e->paused.url}});
        d = Unchanged(e->paused);
        break;
      case Ending::kClientGone:
        d = AbortDecision();
        break;
    }
    // From inside its own callback the registration is released without waiting for it.
    e->registration = {};
    e->done(std::move(d));
    Notify(std::nullopt, id);
    return true;
  }

  void Notify(const std::optional<PausedExchange>& item, const std::string& id) {
    std::vector<BreakpointListener> listeners;
    {
      std::lock_guard lock(mu_);
      listeners = listeners_;
    }
    for (const auto& l : listeners) l(item, id);
  }

  void TimerLoop(std::stop_token st) {
    std::unique_lock lock(mu_);
    while (!st.stop_requested()) {
      if (deadlines_.empty()) {
        cv_.wait(lock);
        continue;
      }
      // Copies: the entry may go while the wait has the lock released.
      const Clock::time_point when = deadlines_.begin()->first;
      if (when > Clock::now()) {
        cv_.wait_until(lock, when);
        continue;
      }
      std::string id = deadlines_.begin()->second;
      lock.unlock();
      End(id, Ending::kTimedOut, nullptr);
      lock.lock();
    }
  }

  base::Result<mocks::Breakpoints> Change(
      const std::function<base::Result<mocks::Breakpoints>(const mocks::Breakpoints&)>& change) {
    VT_ASSIGN_OR_RETURN(auto session, runtime_.Session());
    return session->UpdateBreakpoints(change);
  }

  Runtime& runtime_;
  const std::chrono::milliseconds timeout_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_map<std::string, std::shared_ptr<Entry>> pending_;
  std::multimap<Clock::time_point, std::string> deadlines_;
  std::vector<BreakpointListener> listeners_;
  uint64_t order_ = 0;
  std::jthread timer_;
};

}  // namespace

proxy::Stages Runtime::BreakpointStages(std::string_view method, std::string_view host,
                                        std::string_view path) const {
  auto session = session_.load();
  if (!session) return {};
  mocks::PauseStages st = session->BreakpointRules().Stages(method, host, path);
  return {st.request, st.response};
}

std::unique_ptr<BreakpointController> NewBreakpointController(Runtime& runtime,
                                                              BreakpointOptions options) {
  return std::make_unique<Controller>(runtime, options);
}

}  // namespace vantrell::app
