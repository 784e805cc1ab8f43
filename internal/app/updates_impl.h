// The update controller's shared state and steps (internal to updates*.cc).
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/app/updates.h"
#include "internal/base/context.h"
#include "internal/domain/update/manifest.h"
#include "internal/domain/update/version.h"
#include "internal/platform/updater/download.h"
#include "internal/platform/updater/feed.h"
#include "internal/platform/updater/pending.h"

namespace vantrell::app {

class UpdatesCore : public std::enable_shared_from_this<UpdatesCore> {
 public:
  UpdatesCore(Runtime& runtime, UpdatesOptions options);

  // --- the controller's operations
  UpdateState State() const;
  void OnChange(UpdateListener listener);
  void SetQuit(std::function<void()> quit);
  void Start();
  void Close();
  UpdateResult Check(const base::Context& ctx);
  base::Status Download(const base::Context& ctx);
  void DownloadInBackground();
  UpdateResult Skip();
  void DismissOutcome();
  std::vector<std::string> Activity() const;
  base::Status Install();
  // Waits for every task this controller started (they end once Close cancelled them).
  void Join();

  // --- recovery (updates_recovery.cc)
  Recovery Recover();
  void MarkStarted();

  bool enabled() const { return enabled_; }

 private:
  using Mutation = std::function<void()>;
  // Applies the mutation under the lock, then tells the listeners (outside it).
  void Change(const Mutation& mutate);
  // Like Change, but only when nothing is working; then sets working.
  bool Begin(const Mutation& mutate);
  // A Change that also clears working.
  void Finish(const Mutation& mutate);
  void Notify(const UpdateState& copy, const std::vector<UpdateListener>& listeners) const;
  void Spawn(std::function<void(std::stop_token)> task);
  void Loop(const std::stop_token& stop);
  std::string InstallProblem() const;
  base::Status InstallArchive(const std::string& archive, const std::string& version);

  // Recovery steps.
  void Arm(const platform::updater::Pending& record);
  // Takes the launched record when it may be confirmed now (settling it).
  std::optional<platform::updater::Pending> TakeLaunched(bool force);
  void ConfirmLaunch(const platform::updater::Pending& record);
  Recovery Rollback(platform::updater::Pending record);
  Recovery AcceptRollback(const platform::updater::Pending& record);
  // Removes what an interrupted installation or rollback left beside the installation and
  // `record` (the record still on disk, if any) does not account for.
  void RemoveLeftovers(const std::optional<platform::updater::Pending>& record) const;

  Runtime& rt_;
  const UpdatesOptions options_;
  bool enabled_ = false;
  // Why updates are off although an address is set (a missing or damaged key).
  std::optional<base::Error> disabled_because_;
  // ErrUpdatesDisabled, naming the key when that is the cause.
  base::Error Disabled() const;
  domain::update::Version current_;
  std::string current_text_;
  std::string platform_;
  std::string directory_;
  std::string pending_;
  platform::updater::Feed feed_;
  platform::updater::Downloader downloader_;

  base::Context ctx_;
  base::CancelFunc cancel_;

  mutable std::mutex mu_;
  UpdateState state_;
  std::optional<platform::updater::Release> release_;
  std::optional<domain::update::Offer> offer_;
  std::string archive_;
  // The offer whose archive was downloaded: what an installation installs.
  std::optional<domain::update::Offer> archive_offer_;
  bool working_ = false;
  std::vector<UpdateListener> listeners_;
  std::function<void()> quit_;
  bool started_loop_ = false;
  // The launch on probation: the record, the timer's cancel, whether the timer has come due,
  // whether the window has shown, and whether it was settled (confirmed or given up).
  std::optional<platform::updater::Pending> launched_;
  base::CancelFunc stop_timer_;
  bool due_ = false;
  bool window_shown_ = false;
  bool settled_ = false;

  std::mutex tasks_mu_;
  std::vector<std::jthread> tasks_;
};

}  // namespace vantrell::app
