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
void Absorb(platform::storage::bodyfiles::Store& bodies, traffic::Pruned& total,
            const traffic::Pruned& pruned) {
  bodies.RemoveAll(pruned.refs);
  total.count += pruned.count;
  total.through = std::max(total.through, pruned.through);
}

}  // namespace

traffic::PruneResult Session::EnforceRetention(const base::Context& ctx,
                                               const RetentionPolicy& policy) {
  std::lock_guard lock(retention_mu_);
  traffic::PruneResult result;
  traffic::Pruned& total = result.pruned;

  if (policy.max_age.count() > 0) {
    traffic::PruneResult r = exchanges_->PruneBefore(ctx, Now().Add(-policy.max_age));
    // A prune that failed part-way still deleted what its committed chunks held.
    Absorb(*bodies_, total, r.pruned);
    if (!r.status) {
      result.status = r.status;
      return result;
    }
  }

  if (policy.max_bytes <= 0) return result;
  auto storage = Storage(ctx);
  if (!storage) {
    result.status = base::Fail(storage.error());
    return result;
  }
  if (storage->database_bytes + storage->bodies_bytes <= policy.max_bytes) return result;

  const auto target = static_cast<int64_t>(static_cast<double>(policy.max_bytes) * 0.9);
  // Space that deleting traffic cannot free (the monitoring history) must not make every
  // run delete all traffic in vain.
  if (checks_) {
    if (auto fixed = checks_->StorageBytes(ctx); fixed && *fixed > target) {
      logger_->Warn("история мониторинга занимает больше места, чем разрешено для трафика; "
                    "трафик удаляется только по сроку хранения",
                    {{"bytes", *fixed}, {"limit", policy.max_bytes}});
      return result;
    }
  }

  for (int pass = 0; pass < kMaxPrunePasses; ++pass) {
    const int64_t used = storage->database_bytes + storage->bodies_bytes;
    if (used <= target || storage->exchanges <= 0) break;
    int64_t per = used / storage->exchanges;
    if (per == 0) per = 1;
    const int64_t n = std::min((used - target) / per + 1, storage->exchanges);
    traffic::PruneResult r = exchanges_->PruneOldest(ctx, n);
    Absorb(*bodies_, total, r.pruned);
    if (!r.status) {
      result.status = r.status;
      return result;
    }
    if (r.pruned.count == 0) break;
    storage = Storage(ctx);
    if (!storage) {
      result.status = base::Fail(storage.error());
      return result;
    }
  }
  total.refs.clear();  // their files are deleted already
  return result;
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
