#include "internal/app/updates.h"

#include <unistd.h>

#include <cstdlib>

#include "internal/app/runtime.h"
#include "internal/app/updates_impl.h"
#include "internal/base/format.h"
#include "internal/base/path.h"
#include "internal/base/text.h"

namespace vantrell::app {
namespace updater = platform::updater;
namespace {

constexpr std::string_view kOs = "linux";

std::string Env(const UpdatesOptions& o, const char* name) {
  if (o.getenv) return o.getenv(name);
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

base::Status LaunchSuccessor(const updater::Installation& inst) {
  return inst.Launch({"-wait-pid=" + std::to_string(::getpid())});
}

// The public face: the runtime owns it; the state lives on in tasks that still run.
class Updates final : public UpdateController {
 public:
  explicit Updates(std::shared_ptr<UpdatesCore> core) : core_(std::move(core)) {}
  ~Updates() override {
    core_->Close();
    core_->Join();
  }

  Recovery Recover() override { return core_->Recover(); }
  void Start() override { core_->Start(); }
  void Close() override { core_->Close(); }
  void SetQuit(std::function<void()> quit) override { core_->SetQuit(std::move(quit)); }
  void MarkStarted() override { core_->MarkStarted(); }
  bool Enabled() const override { return core_->enabled(); }
  void OnChange(UpdateListener listener) override { core_->OnChange(std::move(listener)); }
  UpdateState State() const override { return core_->State(); }
  UpdateResult Check(const base::Context& ctx) override { return core_->Check(ctx); }
  base::Status Download(const base::Context& ctx) override { return core_->Download(ctx); }
  void DownloadInBackground() override { core_->DownloadInBackground(); }
  UpdateResult Skip() override { return core_->Skip(); }
  void DismissOutcome() override { core_->DismissOutcome(); }
  std::vector<std::string> Activity() const override { return core_->Activity(); }
  base::Status Install() override { return core_->Install(); }

 private:
  std::shared_ptr<UpdatesCore> core_;
};

}  // namespace

std::vector<std::string> SplitKeys(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find_first_of(" \t\n", i);
    if (j == std::string_view::npos) j = text.size();
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::unique_ptr<UpdateController> NewUpdates(Runtime& runtime, UpdatesOptions options) {
  return std::make_unique<Updates>(std::make_shared<UpdatesCore>(runtime, std::move(options)));
}

std::function<std::unique_ptr<UpdateController>(Runtime&)> UpdatesFactory(UpdatesOptions options) {
  return [options](Runtime& rt) { return NewUpdates(rt, options); };
}

UpdatesCore::UpdatesCore(Runtime& runtime, UpdatesOptions options)
    : rt_(runtime), options_(std::move(options)) {
  std::tie(ctx_, cancel_) = base::Context::WithCancel(base::Context::Background());
  platform_ = domain::update::PlatformKey(kOs, Build().arch);
  directory_ = rt_.Paths().Updates();
  pending_ = rt_.Paths().UpdatePendingFile();
  current_text_ = options_.version.empty() ? std::string(kVersion) : options_.version;
  state_.status = "disabled";
  state_.current = current_text_;
  const auto& log = rt_.Logger();

  auto parsed = domain::update::ParseVersion(current_text_);
  if (!parsed) {
    log->Warn("версия приложения не подходит для обновлений", {{"version", current_text_}});
    return;
  }
  current_ = *parsed;
  std::string address = Env(options_, "VANTRELL_UPDATE_FEED");
  if (address.empty()) address = options_.feed_address;
  if (address.empty()) return;
  auto keys = updater::ParsePublicKeys(options_.feed_keys);
  // With an address but no usable key the state names the key, not the address.
  if (!keys) {
    log->Error("ключи проверки обновлений не заданы", {{"error", keys.error()}});
    disabled_because_ = keys.error();
    state_.error = keys.error().Text();
    return;
  }
  if (keys->empty()) {
    log->Error("ключи проверки обновлений не заданы");
    disabled_because_ = updater::ErrNoKeys;
    state_.error = updater::ErrNoKeys.Text();
    return;
  }
  std::string agent = updater::UserAgent(current_text_, platform_);
  // "SSL_CERT_FILE" names the authorities to trust in place of the system's, as OpenSSL's own
  // tools take it: a feed signed by a private authority can be tried before it is published.
  const std::string authorities = Env(options_, "SSL_CERT_FILE");
  auto feed_client = options_.feed_client;
  if (!feed_client) {
    updater::ClientOptions o;
    o.timeout = updater::kFeedTimeout;
    o.ca_file = authorities;
    feed_client = std::make_shared<updater::HttpClient>(o);
  }
  auto download_client = options_.download_client;
  if (!download_client) {
    download_client = std::make_shared<updater::HttpClient>(
        updater::ClientOptions{{}, authorities, updater::kDownloadStall});
  }
  feed_ = updater::Feed{address, std::move(*keys), feed_client, agent};
  downloader_ = updater::Downloader{download_client, agent};
  enabled_ = true;
  state_.status = "idle";
}

base::Error UpdatesCore::Disabled() const {
  if (!disabled_because_) return ErrUpdatesDisabled;
  return base::Error::Wrapping(fmt::format("обновления отключены: {}", disabled_because_->Text()),
                               ErrUpdatesDisabled);
}

// --- changing the state

void UpdatesCore::Notify(const UpdateState& copy,
                         const std::vector<UpdateListener>& listeners) const {
  for (const auto& l : listeners) l(copy);
}

void UpdatesCore::Change(const Mutation& mutate) {
  std::unique_lock lock(mu_);
  mutate();
  UpdateState copy = state_;
  std::vector<UpdateListener> listeners = listeners_;
  lock.unlock();
  Notify(copy, listeners);
}

bool UpdatesCore::Begin(const Mutation& mutate) {
  std::unique_lock lock(mu_);
  if (working_) return false;
  working_ = true;
  mutate();
  UpdateState copy = state_;
  std::vector<UpdateListener> listeners = listeners_;
  lock.unlock();
  Notify(copy, listeners);
  return true;
}

void UpdatesCore::Finish(const Mutation& mutate) {
  Change([&] {
    mutate();
    working_ = false;
  });
}

UpdateState UpdatesCore::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

void UpdatesCore::OnChange(UpdateListener listener) {
  std::lock_guard lock(mu_);
  listeners_.push_back(std::move(listener));
}

void UpdatesCore::SetQuit(std::function<void()> quit) {
  std::lock_guard lock(mu_);
  quit_ = std::move(quit);
}

// --- tasks

void UpdatesCore::Spawn(std::function<void(std::stop_token)> task) {
  std::lock_guard lock(tasks_mu_);
  tasks_.emplace_back([self = shared_from_this(), task = std::move(task)](std::stop_token stop) {
    task(std::move(stop));
  });
}

void UpdatesCore::Join() {
  for (;;) {
    std::vector<std::jthread> tasks;
    {
      std::lock_guard lock(tasks_mu_);
      tasks.swap(tasks_);
    }
    if (tasks.empty()) return;
    tasks.clear();  // joins
  }
}

void UpdatesCore::Start() {
  if (!enabled_) return;
  {
    std::lock_guard lock(mu_);
    if (started_loop_) return;
    started_loop_ = true;
  }
  Spawn([this](const std::stop_token& stop) { Loop(stop); });
}

void UpdatesCore::Loop(const std::stop_token&) {
  if (!ctx_.Sleep(options_.first_check)) return;
  for (;;) {
    if (rt_.Config().Current().updates.auto_check) {
      UpdateResult r = Check(ctx_);
      if (!r.status && !base::Is(r.status.error(), ErrUpdateBusy)) {
        rt_.Logger()->Warn("проверка обновлений", {{"error", r.status.error()}});
      }
    }
    if (!ctx_.Sleep(options_.period)) return;
  }
}

void UpdatesCore::Close() {
  cancel_();
  std::optional<updater::Pending> record = TakeLaunched(false);
  if (record) ConfirmLaunch(*record);
}

// --- check, download, skip

std::string UpdatesCore::InstallProblem() const {
  auto found = options_.locate ? options_.locate() : updater::LocateInstallation();
  if (!found) return found.error().Text();
  if (auto w = found->Writable(); !w) return w.error().Text();
  return "";
}

UpdateResult UpdatesCore::Check(const base::Context& ctx) {
  if (!enabled_) return {State(), base::Fail(Disabled())};
  if (!Begin([this] {
        state_.status = "checking";
        state_.error.clear();
      })) {
    return {State(), base::Fail(ErrUpdateBusy)};
  }
  config::Updates settings = rt_.Config().Current().updates;
  auto release = feed_.Fetch(ctx, settings.channel);
  base::Time now = rt_.Now();
  if (!release) {
    Finish([&] {
      // A downloaded archive of the release still on offer stays installable: only the
      // check failed.
      state_.status = !archive_.empty() && archive_offer_ && state_.release ? "ready" : "failed";
      state_.error = release.error().Text();
      state_.checked_at = now;
    });
    return {State(), base::Fail(release.error())};
  }
  domain::update::Offer offer = domain::update::Evaluate(current_, platform_, release->manifest);
  std::string version = offer.version.String();
  bool auto_download =
      offer.available && settings.auto_download && version != settings.skipped_version;
  std::string problem = offer.available ? InstallProblem() : "";
  bool now_available = false;
  Finish([&] {
    state_.checked_at = now;
    release_ = *release;
    offer_ = offer;
    if (!offer.available) {
      // A release withdrawn after its download is not installed: its archive is forgotten.
      archive_.clear();
      archive_offer_.reset();
      state_.status = "current";
      state_.release.reset();
      state_.downloaded = 0;
      state_.total = 0;
      return;
    }
    if (!archive_.empty() && archive_offer_ && state_.release &&
        state_.release->version == version && archive_offer_->version.String() == version) {
      state_.status = "ready";
    } else {
      archive_.clear();
      archive_offer_.reset();
      state_.status = "available";
      state_.downloaded = 0;
      state_.total = offer.artifact.size;
      now_available = true;
    }
    state_.release = UpdateRelease{version,
                                   offer.manifest.notes,
                                   offer.manifest.published_at,
                                   offer.artifact.size,
                                   offer.required,
                                   version == settings.skipped_version && !offer.required};
    state_.installable = problem.empty();
    state_.install_problem = problem;
  });
  if (auto_download && now_available) DownloadInBackground();
  return {State(), base::Ok()};
}

base::Status UpdatesCore::Download(const base::Context& ctx) {
  if (!enabled_) return base::Fail(Disabled());
  std::optional<updater::Release> release;
  std::optional<domain::update::Offer> offer;
  {
    std::lock_guard lock(mu_);
    release = release_;
    offer = offer_;
  }
  if (!offer || !offer->available || !release) return base::Fail(ErrNoUpdate);
  const domain::update::Artifact artifact = offer->artifact;
  if (!Begin([&] {
        state_.status = "downloading";
        state_.error.clear();
        state_.downloaded = 0;
        state_.total = artifact.size;
      })) {
    return base::Fail(ErrUpdateBusy);
  }
  // The version names the file: only a version that reads back as itself, and so holds only
  // SemVer's characters, becomes part of a path.
  std::string version = offer->version.String();
  std::string name = updater::ArchiveFileName(version, platform_);
  auto reparsed = domain::update::ParseVersion(version);
  base::Status fetched = base::Ok();
  if (!reparsed || reparsed->String() != version || name.find('/') != std::string::npos) {
    fetched = base::Fail(base::Error::Wrapping(
        fmt::format("{}: {}", domain::update::ErrBadVersion.Text(), base::Quote(version)),
        domain::update::ErrBadVersion));
  }
  std::string target = base::JoinPath(directory_, name);
  auto url = release->ArtifactURL(artifact);
  if (fetched && !url) fetched = base::Fail(url.error());
  // Progress reaches the listeners at most once per period; a figure held back by that is
  // sent when the period ends, so the last bytes that arrived are always shown.
  std::mutex progress_mu;
  auto last = std::chrono::steady_clock::time_point{};
  int64_t latest = -1, reported = -1, latest_total = artifact.size;
  auto report = [&](bool force) {
    int64_t done = 0, total = 0;
    {
      std::lock_guard lock(progress_mu);
      auto now = std::chrono::steady_clock::now();
      if (latest < 0 || latest == reported) return;
      if (!force && latest < latest_total && now - last < options_.progress_every) return;
      last = now;
      reported = latest;
      done = latest;
      total = latest_total;
    }
    Change([&] {
      state_.downloaded = done;
      state_.total = total;
    });
  };
  if (fetched) {
    updater::RemoveStaleDownloads(directory_, target);
    auto [flush_ctx, stop_flush] = base::Context::WithCancel(ctx);
    std::jthread flusher([&, flush_ctx = flush_ctx] {
      while (flush_ctx.Sleep(options_.progress_every)) report(false);
    });
    fetched = downloader_.Fetch(ctx, *url, artifact, target, [&](int64_t done, int64_t total) {
      {
        std::lock_guard lock(progress_mu);
        latest = done;
        latest_total = total;
      }
      report(false);
    });
    stop_flush();
    flusher.join();
    if (!fetched) report(true);
  }
  if (!fetched) {
    Finish([&] {
      state_.status = "failed";
      state_.error = fetched.error().Text();
    });
    return fetched;
  }
  Finish([&] {
    archive_ = target;
    archive_offer_ = *offer;
    state_.status = "ready";
    state_.downloaded = artifact.size;
  });
  return base::Ok();
}

void UpdatesCore::DownloadInBackground() {
  Spawn([this](const std::stop_token&) {
    base::Status st = Download(ctx_);
    if (!st && !base::Is(st.error(), ErrUpdateBusy)) {
      rt_.Logger()->Warn("скачивание обновления", {{"error", st.error()}});
    }
  });
}

UpdateResult UpdatesCore::Skip() {
  std::optional<domain::update::Offer> offer;
  {
    std::lock_guard lock(mu_);
    offer = offer_;
  }
  if (!offer || !offer->available) return {State(), base::Fail(ErrNoUpdate)};
  std::string version = offer->version.String();
  auto saved = rt_.Config().Update([&](config::Config& c) { c.updates.skipped_version = version; });
  if (!saved) return {State(), base::Fail(saved.error())};
  Change([this] {
    if (state_.release && !state_.release->required) state_.release->skipped = true;
  });
  return {State(), base::Ok()};
}

void UpdatesCore::DismissOutcome() {
  Change([this] { state_.outcome.reset(); });
}

std::vector<std::string> UpdatesCore::Activity() const {
  std::vector<std::string> out;
  if (rt_.Proxy().Running()) out.emplace_back("прокси перехватывает трафик");
  if (int64_t n = rt_.MockServers().RunningCount(); n > 0) {
    out.push_back("работают мок-серверы: " + std::to_string(n));
  }
  if (int64_t n = rt_.Breakpoints().PausedCount(); n > 0) {
    out.push_back("на точках останова ждут запросы: " + std::to_string(n));
  }
  return out;
}

// --- installation

base::Status UpdatesCore::Install() {
  std::string archive;
  std::optional<domain::update::Offer> offer;
  std::function<void()> quit;
  bool ready = false;
  {
    std::lock_guard lock(mu_);
    archive = archive_;
    offer = archive_offer_;
    quit = quit_;
    ready = state_.status == "ready";
  }
  // The offer that was downloaded is installed, and only while a release is on offer.
  if (!ready || archive.empty() || !offer || !offer->available) {
    return base::Fail(ErrNotDownloaded);
  }
  if (!Begin([this] {
        state_.status = "installing";
        state_.error.clear();
      })) {
    return base::Fail(ErrUpdateBusy);
  }
  // A launch still on probation is settled first: its backup and record must not be removed
  // later, when they already belong to this installation.
  if (auto probation = TakeLaunched(true)) ConfirmLaunch(*probation);
  std::string version = offer->version.String();
  base::Status installed = InstallArchive(archive, version);
  if (!installed) {
    rt_.Logger()->Error("установка обновления", {{"error", installed.error()}});
    Finish([&] {
      state_.status = "ready";
      state_.error = installed.error().Text();
    });
    return installed;
  }
  rt_.Logger()->Info("обновление установлено, приложение перезапускается",
                     {{"from", current_text_}, {"to", version}});
  if (quit) quit();
  return base::Ok();
}

base::Status UpdatesCore::InstallArchive(const std::string& archive, const std::string& version) {
  VT_ASSIGN_OR_RETURN(updater::Installation inst,
                      options_.locate ? options_.locate() : updater::LocateInstallation());
  VT_RETURN_IF_ERROR(inst.Writable());
  VT_ASSIGN_OR_RETURN(std::string staged, inst.Stage(archive));
  // The record comes first: from the moment the new build may be in place, the next start
  // finds what it needs to confirm it or to roll it back. A record whose new build never
  // started (launches 0) while the previous one runs is an installation that did not happen.
  updater::Pending record{current_text_, version, inst.path, inst.Sibling("previous"), 0,
                          rt_.Now()};
  if (auto written = updater::WritePending(pending_, record); !written) {
    (void)updater::RemoveAll(inst.Sibling("update"));
    return written;
  }
  auto swapped = inst.Swap(staged);
  if (!swapped) {
    std::vector<base::Error> errors{swapped.error()};
    if (auto removed = updater::RemovePending(pending_); !removed) {
      errors.push_back(removed.error());
    }
    (void)updater::RemoveAll(inst.Sibling("update"));
    return base::Fail(base::Error::Joined(std::move(errors)));
  }
  const std::string& backup = *swapped;
  auto launched = options_.launch ? options_.launch(inst) : LaunchSuccessor(inst);
  if (!launched) {
    std::vector<base::Error> errors{launched.error()};
    if (auto restored = inst.Restore(backup); !restored) errors.push_back(restored.error());
    if (auto removed = updater::RemovePending(pending_); !removed) {
      errors.push_back(removed.error());
    }
    return base::Fail(base::Error::Joined(std::move(errors)));
  }
  (void)::unlink(archive.c_str());
  return base::Ok();
}

}  // namespace vantrell::app
