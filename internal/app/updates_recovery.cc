// Start-up recovery of an installation: a new build counts its starts in the pending record
// and is confirmed once it has run long enough with its window shown; a build that failed to
// get there twice is replaced by the previous one on its third start, and the previous build
// then closes the episode.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "internal/app/runtime.h"
#include "internal/app/updates_impl.h"
#include "internal/base/path.h"
#include "internal/platform/paths/paths.h"
#include "internal/version/version.h"

namespace vantrell::app {
namespace updater = platform::updater;
namespace {

// Starts of a new build allowed without a confirmation.
constexpr int64_t kMaxUnconfirmedStarts = 2;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// What the first step of this process did with the record at `pending`: it counted this
// start (Recover must not count it again), whether it settled the episode itself, or whether
// another instance of this build holds the probation, so that this start is not counted.
struct EarlyStart {
  std::string pending;
  bool settled = false;
  bool second_instance = false;
};
std::mutex g_early_mu;
std::optional<EarlyStart> g_early;
// The lock the instance on probation holds until its start is settled (or it ends); -1 when
// this process holds none.
int g_probation_lock = -1;

std::string ProbationLockPath(const std::string& pending) {
  return base::JoinPath(base::DirName(pending), "update-probation.lock");
}

// Takes the probation lock without waiting: false when another process holds it. A lock file
// that cannot be opened takes nothing and does not stop the count.
bool TakeProbationLock(const std::string& pending) {
  std::lock_guard lock(g_early_mu);
  if (g_probation_lock >= 0) return true;
  std::string path = ProbationLockPath(pending);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    return err != EWOULDBLOCK;
  }
  g_probation_lock = fd;
  return true;
}

void ReleaseProbationLock() {
  std::lock_guard lock(g_early_mu);
  if (g_probation_lock < 0) return;
  ::close(g_probation_lock);
  g_probation_lock = -1;
}

std::optional<EarlyStart> EarlyStartOf(const std::string& pending) {
  std::lock_guard lock(g_early_mu);
  if (g_early && g_early->pending == pending) return g_early;
  return std::nullopt;
}

base::Status LaunchPrevious(const updater::Installation& target) {
  return target.Launch({"-wait-pid=" + std::to_string(::getpid())});
}

// Whether the swap of the record's installation has happened: the backup exists and is
// another file than the one at the installation path (before the swap it is a second name
// of the same file).
bool Swapped(const updater::Pending& record) {
  struct stat inst {
  }, backup{};
  if (::lstat(record.backup.c_str(), &backup) != 0) return false;
  if (::lstat(record.installation.c_str(), &inst) != 0) return false;
  return inst.st_dev != backup.st_dev || inst.st_ino != backup.st_ino;
}

// The third unconfirmed start: the previous build is put back and started.
Recovery RollBack(const platform::logging::Logger& log, const std::string& pending,
                  const updater::Pending& record,
                  const std::function<base::Status(const updater::Installation&)>& launch) {
  log.Error("новая версия не запустилась, возвращается прежняя",
            {{"from", record.from}, {"to", record.to}, {"launches", record.launches - 1}});
  updater::Installation target = record.Target();
  base::Status restored = record.CheckBackup();
  if (restored) restored = target.Restore(record.backup);
  if (!restored) {
    log.Error("вернуть прежнюю версию", {{"error", restored.error()}});
    (void)updater::RemovePending(pending);
    return Recovery::kNone;
  }
  if (auto written = updater::WritePending(pending, record); !written) {
    log.Error("записать сведения об откате", {{"error", written.error()}});
  }
  auto launched = launch ? launch(target) : LaunchPrevious(target);
  if (!launched) {
    log.Error("запустить прежнюю версию", {{"error", launched.error()}});
    return Recovery::kNone;
  }
  return Recovery::kRestarted;
}

}  // namespace

Recovery CountStart(std::string_view version) {
  if (version.empty()) version = version::kVersion;
  auto layout = platform::paths::Resolve();
  if (!layout) return Recovery::kNone;  // Recover tries again with the runtime's folders
  const std::string pending = layout->UpdatePendingFile();
  auto read = updater::ReadPending(pending);
  if (!read || !read->has_value() || (*read)->to != version) return Recovery::kNone;
  // A second start of this build while the first one is on probation (a second click on the
  // launcher while the window opens) proves nothing either way: it is not counted. The lock
  // comes before the count is read again, so two starts at once count once.
  if (!TakeProbationLock(pending)) {
    std::lock_guard lock(g_early_mu);
    g_early = EarlyStart{pending, false, true};
    return Recovery::kNone;
  }
  read = updater::ReadPending(pending);
  if (!read || !read->has_value() || (*read)->to != version) {
    ReleaseProbationLock();
    return Recovery::kNone;
  }
  updater::Pending record = **read;
  record.launches++;
  if (record.launches > kMaxUnconfirmedStarts) {
    {
      std::lock_guard lock(g_early_mu);
      g_early = EarlyStart{pending, true};
    }
    auto log = platform::logging::Logger::New(layout->Logs, platform::logging::Level::kInfo, false);
    return RollBack(log ? **log : *platform::logging::Logger::Discard(), pending, record, {});
  }
  // A count that did not reach the disk is left to Recover, which logs why.
  if (!updater::WritePending(pending, record)) return Recovery::kNone;
  std::lock_guard lock(g_early_mu);
  g_early = EarlyStart{pending, false};
  return Recovery::kNone;
}

Recovery UpdatesCore::Recover() {
  const auto& log = rt_.Logger();
  auto read = updater::ReadPending(pending_);
  if (!read) {
    log->Error("сведения об установке обновления", {{"error", read.error()}});
    (void)updater::RemovePending(pending_);
    return Recovery::kNone;
  }
  std::optional<EarlyStart> early = EarlyStartOf(pending_);
  if (!read->has_value()) {
    RemoveLeftovers(std::nullopt);
    return Recovery::kNone;
  }
  updater::Pending record = **read;
  // The first step of the process rolled back already and could not start the previous
  // build: this one goes on as it is. Another instance of this build on probation settles
  // the record; this one leaves it alone.
  if (early && (early->settled || early->second_instance)) return Recovery::kNone;
  if (record.to != current_text_) {
    Recovery r = AcceptRollback(record);
    auto kept = updater::ReadPending(pending_);
    RemoveLeftovers(kept && kept->has_value() ? *kept : std::optional<updater::Pending>());
    return r;
  }
  if (!early) {
    record.launches++;
    if (record.launches > kMaxUnconfirmedStarts) return Rollback(record);
    if (auto written = updater::WritePending(pending_, record); !written) {
      log->Error("записать сведения об установке обновления", {{"error", written.error()}});
    }
  }
  RemoveLeftovers(record);
  Arm(record);
  return Recovery::kConfirming;
}

void UpdatesCore::RemoveLeftovers(const std::optional<updater::Pending>& record) const {
  // The download of the build that runs is never installed again; an installation stopped
  // between its swap and its end leaves it in the cache.
  std::string own = base::JoinPath(directory_, updater::ArchiveFileName(current_text_, platform_));
  // A record whose writing was cut short leaves its temporary file, which nothing reads.
  for (const std::string& file : {own, updater::PartialPath(own), pending_ + ".tmp"}) {
    (void)::unlink(file.c_str());
  }
  // An interrupted unpacking leaves the staging folder, an interrupted rollback the failed
  // build; neither is ever needed at a start. The backup stays only while a record on
  // probation names it.
  auto found = options_.locate ? options_.locate() : updater::LocateInstallation();
  if (!found) return;
  for (std::string_view suffix : {"update", "failed"})
    (void)updater::RemoveAll(found->Sibling(suffix));
  std::string backup = found->Sibling("previous");
  if (record && record->backup == backup) return;
  if (Exists(backup)) {
    rt_.Logger()->Warn("удалена резервная копия без сведений об установке", {{"path", backup}});
    (void)updater::RemoveAll(backup);
  }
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
  ReleaseProbationLock();
  log->Info("обновление подтверждено", {{"from", record.from}, {"to", record.to}});
  Change([&] { state_.outcome = UpdateOutcome{"installed", record.from, record.to}; });
}

Recovery UpdatesCore::Rollback(updater::Pending record) {
  return RollBack(*rt_.Logger(), pending_, record, options_.launch);
}

Recovery UpdatesCore::AcceptRollback(const updater::Pending& record) {
  const auto& log = rt_.Logger();
  if (record.from == current_text_ && record.launches == 0) {
    // The new build never started. When it is in place (an installation ended between the
    // swap and the start of the new build) the record stays for its first start; otherwise
    // the installation did not happen and its record and backup name go.
    if (record.CheckBackup() && Swapped(record)) return Recovery::kNone;
    (void)updater::RemovePending(pending_);
    if (record.CheckBackup() && Exists(record.backup)) (void)updater::RemoveAll(record.backup);
    log->Warn("установка обновления была прервана", {{"to", record.to}});
    return Recovery::kNone;
  }
  (void)updater::RemovePending(pending_);
  if (record.from != current_text_) return Recovery::kNone;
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
