// One check: the monitor's environment and request, the verdict, the beat with the failing
// exchange, the tracker and the next time, incidents and alerts, and the update at its end.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "internal/app/client_scenarios.h"
#include "internal/app/monitoring_schedule.h"
#include "internal/app/sent_exchanges.h"
#include "internal/base/crypto.h"

namespace vantrell::app {
namespace uptime = domain::uptime;
namespace traffic = domain::traffic;
namespace {

bool Failing(std::string_view status) {
  return status == uptime::kDown || status == uptime::kPending;
}

// Whole seconds as a duration, saturating instead of overflowing.
std::chrono::nanoseconds Seconds(int64_t s) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1000000000;
  return std::chrono::seconds(std::clamp(s, -kMax, kMax));
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

}  // namespace

Monitoring::Schedule::Observed Monitoring::Schedule::Observe(const uptime::MonitorEntry& entry) {
  Observed r;
  uptime::Observation& o = r.observation;
  o.at = Now().wall;
  auto variables = EnvironmentVariables(ctx_, *session_, entry.monitor.environment_id);
  if (!variables) {
    o.failure = "окружение монитора не найдено: " + variables.error().Text();
    return r;
  }
  r.mask = SecretMask(*variables);
  auto sent = owner_.executor_->Execute(ctx_, entry.request, *variables, nullptr);
  if (!sent) {
    o.failure = sent.error().Text();
    return r;
  }
  traffic::Exchange& ex = r.exchange.emplace(std::move(sent->exchange));
  ex.origin = std::string(traffic::kOriginUptime);
  o.timing = ex.timing;
  o.certificate_expires = sent->certificate_expires;
  if (!sent->missing.empty())
    o.failure = "не найдены переменные окружения: " + JoinNames(sent->missing);
  else if (ex.IsFailed() && ex.failure)
    o.failure = ex.failure->message;
  if (ex.response) {
    o.status_code = ex.response->status_code;
    o.headers = ex.response->headers;
    o.body = ex.response->body.inline_bytes;
  }
  return r;
}

uptime::Beat Monitoring::Schedule::Record(const base::Context& ctx,
                                          const std::optional<traffic::Exchange>& exchange,
                                          bool manual, const uptime::MonitorEntry& entry,
                                          const uptime::Observation& o, const SecretMask& mask) {
  const uptime::MonitorID& id = entry.monitor.id;
  // The verdict's text goes into the beat, the incident and the alert: it may quote what
  // the answer reflected of a secret.
  uptime::Verdict verdict = uptime::Evaluate(entry.monitor, o);
  mask.Mask(verdict.message);
  uptime::Tracker before, after;
  std::string transition;
  bool first = false, save = false;
  {
    std::lock_guard lk(mu_);
    uptime::Planned* p = plan_.Find(id);
    if (!p) return {};     // deleted meanwhile
    if (!p->FromFile()) {  // its file went away meanwhile: nothing is recorded
      p->running = false;
      return {};
    }
    before = p->tracker;
    std::tie(after, transition) = before.Apply(verdict, entry.monitor.retries, o.at);
    const bool failing = Failing(after.status);
    first = failing && !Failing(before.status);
    save = failing && exchange && (manual || first || verdict.message != p->failure);
  }

  uptime::Beat beat;
  beat.monitor_id = id;
  beat.at = o.at;
  beat.status = after.status;
  beat.status_code = o.status_code;
  beat.timing = o.timing;
  beat.message = verdict.message;
  beat.manual = manual;
  if (save) {
    std::vector<traffic::Exchange> batch{*exchange};
    auto saved = SaveSent(ctx, *session_, batch, mask);
    if (!saved)
      Warn("сохранить обмен неудачной проверки", saved.error());
    else if (!saved->empty())
      beat.exchange_id = saved->front().exchange.id;
  }
  if (auto stored = session_->Checks()->SaveBeat(ctx, beat); stored)
    beat = *stored;
  else
    Warn("записать проверку монитора", stored.error());

  std::string streak_exchange = first ? beat.exchange_id : std::string();
  {
    std::lock_guard lk(mu_);
    if (uptime::Planned* p = plan_.Find(id)) {
      p->tracker = after;
      p->running = false;
      p->checked_at = o.at;
      p->next = Now().Add(Seconds(entry.monitor.NextDelaySeconds(after.status)));
      if (Failing(after.status)) {
        p->failure = verdict.message;
        if (first) p->exchange = beat.exchange_id;
      } else {
        p->failure.clear();
        p->exchange.clear();
      }
      streak_exchange = p->exchange;
    }
  }
  Transition(ctx, transition, streak_exchange, manual, entry, before, after, o);
  // The loop is woken before the listeners hear of the end, so whoever waits for the end
  // finds the loop already planning with it.
  wake_.Wake();
  PublishState(id, {beat});
  return beat;
}

void Monitoring::Schedule::Transition(const base::Context& ctx, const std::string& transition,
                                      const std::string& streak_exchange, bool manual,
                                      const uptime::MonitorEntry& entry,
                                      const uptime::Tracker& before, const uptime::Tracker& after,
                                      const uptime::Observation& o) {
  const uptime::Monitor& m = entry.monitor;
  if (transition == uptime::kFailed) {
    uptime::Incident incident;
    incident.id = base::NewUuid();
    incident.monitor_id = m.id;
    incident.started_at = after.since;
    incident.message = after.message;
    incident.status_code = o.status_code;
    incident.exchange_id = streak_exchange;
    if (auto st = session_->Checks()->OpenIncident(ctx, incident); !st)
      Warn("записать инцидент", st.error());
    if (!manual) owner_.Alert(fmt::format("«{}» не работает", m.name), after.message);
  } else if (transition == uptime::kRecovered) {
    if (auto st = session_->Checks()->CloseIncident(ctx, m.id, o.at); !st)
      Warn("закрыть инцидент", st.error());
    if (!manual)
      owner_.Alert(fmt::format("«{}» снова работает", m.name),
                   "Недоступен был " + uptime::DescribeDowntime(o.at - before.since));
  }
}

}  // namespace vantrell::app
