#include "internal/app/retention.h"

#include <algorithm>
#include <mutex>

#include "internal/app/session.h"

namespace vantrell::app {

namespace traffic = domain::traffic;

RetentionPolicy PolicyOf(const config::Traffic& t) {
  RetentionPolicy p;
  p.max_age = std::chrono::hours(24) * t.retention_days;
  p.max_bytes = t.max_storage_mb << 20;
  return p;
}

base::Result<TrafficStorage> Session::Storage(const base::Context& ctx) {
  TrafficStorage s;
  VT_ASSIGN_OR_RETURN(s.database_bytes, exchanges_->StorageBytes(ctx));
  VT_ASSIGN_OR_RETURN(s.bodies_bytes, bodies_->TotalBytes());
  VT_ASSIGN_OR_RETURN(s.exchanges, exchanges_->Count(ctx, ""));
  return s;
}

namespace {

// Adds what one prune deleted to the run's total, deleting its body files first.
void Absorb(RetentionTarget& target, traffic::Pruned& total, const traffic::Pruned& pruned) {
  target.RemoveBodies(pruned.refs);
  total.count += pruned.count;
  total.through = std::max(total.through, pruned.through);
}

class SessionTarget final : public RetentionTarget {
 public:
  SessionTarget(Session& session, traffic::Repository& repository,
                platform::storage::bodyfiles::Store& bodies,
                platform::storage::sqlite::MonitoringRepository* checks)
      : session_(session), repository_(repository), bodies_(bodies), checks_(checks) {}
  traffic::PruneResult PruneBefore(const base::Context& ctx, const base::Time& cutoff) override {
    return repository_.PruneBefore(ctx, cutoff);
  }
  traffic::PruneResult PruneOldest(const base::Context& ctx, int64_t n) override {
    return repository_.PruneOldest(ctx, n);
  }
  base::Result<TrafficStorage> Storage(const base::Context& ctx) override {
    return session_.Storage(ctx);
  }
  base::Result<int64_t> FixedBytes(const base::Context& ctx) override {
    if (checks_ == nullptr) return int64_t{0};
    return checks_->StorageBytes(ctx);
  }
  void RemoveBodies(const std::vector<std::string>& refs) override { bodies_.RemoveAll(refs); }

 private:
  Session& session_;
  traffic::Repository& repository_;
  platform::storage::bodyfiles::Store& bodies_;
  platform::storage::sqlite::MonitoringRepository* checks_;
};

}  // namespace

traffic::PruneResult EnforcePolicy(const base::Context& ctx, RetentionTarget& target,
                                   const RetentionPolicy& policy, const base::Time& now,
                                   const platform::logging::Logger& logger) {
  traffic::PruneResult result;
  traffic::Pruned& total = result.pruned;
  auto fail = [&](base::Error err) {
    result.status = base::Fail(std::move(err));
    return result;
  };

  if (policy.max_age.count() > 0) {
    traffic::PruneResult r = target.PruneBefore(ctx, now.Add(-policy.max_age));
    // A prune that failed part-way still deleted what its committed chunks held.
    Absorb(target, total, r.pruned);
    if (!r.status) return fail(r.status.error());
  }

  if (policy.max_bytes <= 0) return result;
  auto storage = target.Storage(ctx);
  if (!storage) return fail(storage.error());
  if (storage->database_bytes + storage->bodies_bytes <= policy.max_bytes) return result;

  const auto goal = static_cast<int64_t>(static_cast<double>(policy.max_bytes) * 0.9);
  // Space that deleting traffic cannot free (the monitoring history) must not make every
  // run delete all traffic in vain.
  if (auto fixed = target.FixedBytes(ctx); fixed && *fixed > goal) {
    logger.Warn(
        "история мониторинга занимает больше места, чем разрешено для трафика; трафик "
        "удаляется только по сроку хранения",
        {{"bytes", *fixed}, {"limit", policy.max_bytes}});
    return result;
  }

  for (int pass = 0; pass < kMaxPrunePasses; ++pass) {
    const int64_t used = storage->database_bytes + storage->bodies_bytes;
    if (used <= goal || storage->exchanges <= 0) break;
    int64_t per = used / storage->exchanges;
    if (per == 0) per = 1;
    const int64_t n = std::min((used - goal) / per + 1, storage->exchanges);
    traffic::PruneResult r = target.PruneOldest(ctx, n);
    Absorb(target, total, r.pruned);
    if (!r.status) return fail(r.status.error());
    if (r.pruned.count == 0) break;
    storage = target.Storage(ctx);
    if (!storage) return fail(storage.error());
  }
  return result;
}

traffic::PruneResult Session::EnforceRetention(const base::Context& ctx,
                                               const RetentionPolicy& policy) {
  std::lock_guard lock(retention_mu_);
  SessionTarget target(*this, *exchanges_, *bodies_, checks_.get());
  return EnforcePolicy(ctx, target, policy, Now(), *logger_);
}

void Session::RetainOnce(const base::Context& ctx) {
  const base::Time now = Now();
  if (checks_) {
    if (auto st = checks_->Prune(ctx, now.Add(-std::chrono::hours(24 * 30)),
                                 now.Add(-std::chrono::hours(24 * 365)));
        !st && !ctx.Done()) {
      logger_->Warn("удалить старую историю мониторинга", {{"error", st.error()}});
    }
  }
  const RetentionPolicy policy =
      hooks_.retention_policy ? hooks_.retention_policy() : RetentionPolicy{};
  traffic::PruneResult r = EnforceRetention(ctx, policy);
  if (!r.status) {
    if (ctx.Done()) return;
    logger_->Warn("удалить устаревший трафик", {{"error", r.status.error()}});
    return;
  }
  if (r.pruned.count == 0) return;
  logger_->Info("удалён устаревший трафик",
                {{"count", r.pruned.count}, {"through", r.pruned.through}});
  if (hooks_.on_pruned) hooks_.on_pruned(Workspace().id.String(), r.pruned);
}

}  // namespace vantrell::app
