// Start-up recovery of an installation: a new build counts its starts in the pending record
// and is confirmed once it has run long enough with its window shown; a build that failed to
// get there twice is replaced by the previous one on its third start, and the previous build
// then closes the episode.
#include <sys/stat.h>
#include <unistd.h>

#include "internal/app/runtime.h"
#include "internal/app/updates_impl.h"

namespace vantrell::app {
namespace updater = platform::updater;
namespace {

// Starts of a new build allowed without a confirmation.
constexpr int64_t kMaxUnconfirmedStarts = 2;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Recovery UpdatesCore::Recover() {
  const auto& log = rt_.Logger();
  auto read = updater::ReadPending(pending_);
  if (!read) {
    log->Error("сведения об установке обновления", {{"error", read.error()}});
    (void)updater::RemovePending(pending_);
    return Recovery::kNone;
  }
  if (!read->has_value()) return Recovery::kNone;
  updater::Pending record = **read;
  if (record.to != current_text_) return AcceptRollback(record);
  record.launches++;
  if (record.launches > kMaxUnconfirmedStarts) return Rollback(record);
  if (auto written = updater::WritePending(pending_, record); !written) {
    log->Error("записать сведения об установке обновления", {{"error", written.error()}});
  }
  Arm(record);
  return Recovery::kConfirming;
}

void UpdatesCore::Arm(const updater::Pending& record) {
  auto [timer, stop] = base::Context::WithCancel(base::Context::Background());
  {
    std::lock_guard lock(mu_);
    launched_ = record;
    stop_timer_ = stop;
    due_ = false;
    settled_ = false;
  }
  Spawn([this, timer](const std::stop_token&) {
    if (timer.WaitFor(options_.confirm_after)) return;  // stopped
    {
      std::lock_guard lock(mu_);
      due_ = true;
    }
    // The time is up; a start whose window has not shown yet waits for MarkStarted.
    if (auto record = TakeLaunched(false)) ConfirmLaunch(*record);
  });
}

void UpdatesCore::MarkStarted() {
  {
    std::lock_guard lock(mu_);
    window_shown_ = true;
    if (!due_) return;
  }
  if (auto taken = TakeLaunched(false)) ConfirmLaunch(*taken);
}

std::optional<updater::Pending> UpdatesCore::TakeLaunched(bool force) {
  std::lock_guard lock(mu_);
  if (!launched_ || settled_) return std::nullopt;
  bool closing = ctx_.Done();
  // Confirmed: when forced (an installation on top), when the time is up with the window
  // shown, or at an orderly close after the window has shown. A close before the window ever
  // showed only stops the timer, so that start counts toward a rollback.
  bool confirm = force || (window_shown_ && (due_ || closing));
  if (!confirm && !closing) return std::nullopt;
  settled_ = true;
  if (stop_timer_) stop_timer_();
  std::optional<updater::Pending> out;
  if (confirm) out = launched_;
  launched_.reset();
  return out;
}

void UpdatesCore::ConfirmLaunch(const updater::Pending& record) {
  const auto& log = rt_.Logger();
  // A newer installation may have written its own record and backup meanwhile: only the
  // files of this launch are removed.
  auto disk = updater::ReadPending(pending_);
  bool ours = disk && disk->has_value() && (*disk)->to == record.to &&
              (*disk)->installed_at == record.installed_at;
  if (ours) {
    base::Status removed = record.CheckBackup();
    if (removed) removed = updater::RemoveAll(record.backup);
    if (!removed) log->Warn("удалить прежнюю версию", {{"error", removed.error()}});
    if (auto gone = updater::RemovePending(pending_); !gone) {
      log->Warn("удалить сведения об установке обновления", {{"error", gone.error()}});
    }
  }
  log->Info("обновление подтверждено", {{"from", record.from}, {"to", record.to}});
  Change([&] { state_.outcome = UpdateOutcome{"installed", record.from, record.to}; });
}

Recovery UpdatesCore::Rollback(updater::Pending record) {
  const auto& log = rt_.Logger();
  log->Error("новая версия не запустилась, возвращается прежняя",
             {{"from", record.from}, {"to", record.to}, {"launches", record.launches - 1}});
  updater::Installation target = record.Target();
  base::Status restored = record.CheckBackup();
  if (restored) restored = target.Restore(record.backup);
  if (!restored) {
    log->Error("вернуть прежнюю версию", {{"error", restored.error()}});
    (void)updater::RemovePending(pending_);
    return Recovery::kNone;
  }
  if (auto written = updater::WritePending(pending_, record); !written) {
    log->Error("записать сведения об откате", {{"error", written.error()}});
  }
  auto launched = options_.launch ? options_.launch(target)
                                  : target.Launch({"-wait-pid=" + std::to_string(::getpid())});
  if (!launched) {
    log->Error("запустить прежнюю версию", {{"error", launched.error()}});
    return Recovery::kNone;
  }
  return Recovery::kRestarted;
}

Recovery UpdatesCore::AcceptRollback(const updater::Pending& record) {
  (void)updater::RemovePending(pending_);
  if (record.from != current_text_) return Recovery::kNone;
  const auto& log = rt_.Logger();
  // The previous build runs again after a rollback.
  if (Exists(record.backup)) {
    base::Status removed = record.CheckBackup();
    if (removed) removed = updater::RemoveAll(record.backup);
    if (!removed) log->Warn("удалить прежнюю версию", {{"error", removed.error()}});
  }
  auto saved =
      rt_.Config().Update([&](config::Config& c) { c.updates.skipped_version = record.to; });
  if (!saved) log->Warn("отметить неудачную версию", {{"error", saved.error()}});
  log->Warn("работает прежняя версия после неудачного обновления", {{"failed", record.to}});
  Change([&] { state_.outcome = UpdateOutcome{"rolled-back", record.to, current_text_}; });
  return Recovery::kNone;
}

}  // namespace vantrell::app
