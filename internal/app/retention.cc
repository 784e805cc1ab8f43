#include "internal/app/retention.h"

#include <algorithm>

namespace vantrell::app {

namespace traffic = domain::traffic;

RetentionPolicy PolicyOf(const config::Traffic& t) {
  RetentionPolicy p;
  p.max_age = std::chrono::hours(24) * t.retention_days;
  p.max_bytes = t.max_storage_mb << 20;
  return p;
}

namespace {

// Adds what one prune deleted to the run's total, deleting its body files first.
void Absorb(RetentionTarget& target, traffic::Pruned& total, const traffic::Pruned& pruned) {
  target.RemoveBodies(pruned.refs);
  total.count += pruned.count;
  total.through = std::max(total.through, pruned.through);
}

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

  // The log and pages freed earlier count as used until they are given back: measured
  // before that, the first pass would take them for traffic.
  target.Compact(ctx);
  storage = target.Storage(ctx);
  if (!storage) return fail(storage.error());
  const int64_t start_used = storage->database_bytes + storage->bodies_bytes;
  int64_t deleted = 0;
  for (int pass = 0; pass < kMaxPrunePasses; ++pass) {
    const int64_t used = storage->database_bytes + storage->bodies_bytes;
    if (used <= goal || storage->exchanges <= 0) break;
    // Each pass takes the larger of two sizes of an exchange: the average, and what one
    // exchange has really freed so far. The average counts space that no prune frees; what
    // was freed falls short while the index gives its pages back later than the rows go.
    // Either alone, taken too small, would make the run delete far past the goal.
    const int64_t average = std::max<int64_t>(1, used / storage->exchanges);
    int64_t per = average;
    if (deleted > 0 && start_used > used) per = std::max(per, (start_used - used) / deleted);
    int64_t n = (used - goal) / per;
    // Less freed than the average exchange holds: the index gives back pages of the rows
    // deleted so far only once enough of its rows are gone, and the next prune may bring
    // them back all at once. Such a pass takes half of what the estimate asks.
    if (deleted > 0 && (start_used - used) / deleted < average) n /= 2;
    n = std::min(n + 1, storage->exchanges);
    traffic::PruneResult r = target.PruneOldest(ctx, n);
    Absorb(target, total, r.pruned);
    if (!r.status) return fail(r.status.error());
    if (r.pruned.count == 0) break;
    deleted += r.pruned.count;
    target.Compact(ctx);
    storage = target.Storage(ctx);
    if (!storage) return fail(storage.error());
  }
  return result;
}

}  // namespace vantrell::app
