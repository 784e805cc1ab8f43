#include "internal/app/runtime.h"

#include <algorithm>
#include <utility>

#include "internal/app/monitoring.h"
#include "internal/config/files.h"

#ifndef VANTRELL_COMMIT
#define VANTRELL_COMMIT ""
#endif
#ifndef VANTRELL_BUILD_DATE
#define VANTRELL_BUILD_DATE ""
#endif
#ifndef VANTRELL_VCS_REVISION
#define VANTRELL_VCS_REVISION ""
#endif
#ifndef VANTRELL_VCS_TIME
#define VANTRELL_VCS_TIME ""
#endif

namespace vantrell::app {

namespace traffic = domain::traffic;
namespace logging = platform::logging;

// ---------------------------------------------------------------- build record

BuildInfo BuildFrom(std::string_view commit, std::string_view build_date,
                    std::string_view vcs_revision, std::string_view vcs_time) {
  BuildInfo b;
  b.version = std::string(kVersion);
  b.commit = commit.empty() ? "unknown" : std::string(commit);
  b.build_date = build_date.empty() ? "unknown" : std::string(build_date);
  if (b.commit == "unknown") {
    if (!vcs_revision.empty()) b.commit = std::string(vcs_revision);
    if (!vcs_time.empty()) b.build_date = std::string(vcs_time);
  }
  b.runtime_version = std::string("g++ ") + __VERSION__;
  b.platform = "linux";
#if defined(__x86_64__)
  b.arch = "amd64";
#elif defined(__aarch64__)
  b.arch = "arm64";
#else
  b.arch = "unknown";
#endif
  return b;
}

BuildInfo Build() {
  return BuildFrom(VANTRELL_COMMIT, VANTRELL_BUILD_DATE, VANTRELL_VCS_REVISION, VANTRELL_VCS_TIME);
}

// ---------------------------------------------------------------- direct saves

// One task that runs the direct saves of WebSocket data in arrival order, so that the
// proxy's connection tasks never wait for the database.
class Runtime::DirectSaver {
 public:
  using Task = std::function<void(const base::Context& limit)>;

  explicit DirectSaver(size_t capacity) : capacity_(capacity) {
    thread_ = std::jthread([this] { Loop(); });
  }
  ~DirectSaver() { Stop(std::chrono::milliseconds(0)); }

  // False when the queue is full or the saver has stopped.
  bool Post(Task task) {
    {
      std::lock_guard lock(mu_);
      if (stopping_ || queue_.size() >= capacity_) return false;
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
    return true;
  }

  // Runs what is queued within `grace` in all, then ends the task.
  void Stop(std::chrono::milliseconds grace) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
      auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), grace);
      limit_ = ctx;
      cancel_ = cancel;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (cancel_) cancel_();
  }

 private:
  void Loop() {
    for (;;) {
      Task task;
      base::Context limit;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
        limit = limit_;
      }
      task(limit);
    }
  }

  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  base::Context limit_ = base::Context::Background();
  base::CancelFunc cancel_;
  std::jthread thread_;
};

// ---------------------------------------------------------------- construction

template <typename L>
void Runtime::Listeners<L>::Add(std::mutex& mu, L listener) {
  std::lock_guard lock(mu);
  auto next = std::make_shared<std::vector<L>>(*list.load());
  next->push_back(std::move(listener));
  list.store(std::move(next));
}

base::Result<std::shared_ptr<Runtime>> Runtime::Bootstrap(bool dev, RuntimeOptions options,
                                                          const platform::paths::Getenv& getenv) {
  VT_ASSIGN_OR_RETURN(platform::paths::Layout layout, platform::paths::Resolve(getenv));

  std::vector<base::Error> recovered;
  auto settings = config::Load(layout.ConfigFile());
  if (settings.error) {
    if (!base::As<config::RecoveredError>(*settings.error) || !settings.store) {
      return base::Fail(*settings.error);
    }
    recovered.push_back(*settings.error);
  }

  const auto level = platform::logging::ParseLevel(settings.store->Current().log_level);
  VT_ASSIGN_OR_RETURN(std::shared_ptr<logging::Logger> logger,
                      logging::Logger::New(layout.Logs, level, dev));

  auto recent = config::LoadRecent(layout.RecentWorkspacesFile());
  if (recent.error) {
    if (!base::As<config::RecoveredError>(*recent.error) || !recent.store) {
      std::vector<base::Error> errs{*recent.error};
      if (auto st = logger->Close(); !st) errs.push_back(st.error());
      return base::Fail(errs.size() == 1 ? errs[0] : base::Error::Joined(std::move(errs)));
    }
    recovered.push_back(*recent.error);
  }

  for (const base::Error& e : recovered) logger->Warn("настройки восстановлены", {{"error", e}});
  logger->Info("ядро запущено", {{"version", std::string(kVersion)}, {"data", layout.Data}});
  return NewRuntime(std::move(settings.store), std::move(recent.store), std::move(logger),
                    std::move(layout), std::move(options));
}

std::shared_ptr<Runtime> Runtime::NewRuntime(std::unique_ptr<config::Store> settings,
                                             std::unique_ptr<config::RecentStore> recent,
                                             std::shared_ptr<logging::Logger> logger,
                                             platform::paths::Layout layout,
                                             RuntimeOptions options) {
  std::shared_ptr<Runtime> rt(new Runtime(std::move(settings), std::move(recent), std::move(logger),
                                          std::move(layout), std::move(options)));
  Runtime& r = *rt;
  const ControllerFactories& f = r.options_.controllers;
  r.proxy_ = f.proxy ? f.proxy(r) : NewProxyStandIn(r);
  r.mock_servers_ = f.mock_servers ? f.mock_servers(r) : NewMockServersStandIn();
  r.breakpoints_ = f.breakpoints ? f.breakpoints(r) : NewBreakpointsStandIn();
  r.client_ = f.client ? f.client(r) : NewClientStandIn();
  r.monitoring_ = f.monitoring ? f.monitoring(r) : NewMonitoringStandIn(r);
  // Monitoring's listener of file changes is the first one.
  r.OnFilesChanged([&r](const std::string&, const platform::watch::Change& change) {
    if (change.Touches("monitors")) r.monitoring_->Reload();
    if (change.Touches("mock-servers")) r.mock_servers_->FollowDefinitions(r.lifetime_);
  });
  r.updates_ = f.updates ? f.updates(r) : NewUpdatesStandIn();
  WorkspaceParts parts;
  parts.config = r.config_.get();
  parts.recent = r.recent_.get();
  parts.logger = r.logger_;
  parts.machine = r.machine_.get();
  parts.proxy = r.proxy_.get();
  parts.mock_servers = r.mock_servers_.get();
  parts.monitoring = r.monitoring_.get();
  parts.session = &r.session_;
  parts.lifetime = r.lifetime_;
  parts.home = r.paths_.Home;
  parts.working_directory = r.options_.working_directory;
  parts.now = [&r] { return r.Now(); };
  parts.hooks = [&r](platform::storage::machine::Workspace local) {
    return r.HooksFor(std::move(local));
  };
  r.workspaces_ = std::make_unique<Workspaces>(std::move(parts));
  return rt;
}

Runtime::Runtime(std::unique_ptr<config::Store> settings,
                 std::unique_ptr<config::RecentStore> recent,
                 std::shared_ptr<logging::Logger> logger, platform::paths::Layout layout,
                 RuntimeOptions options)
    : paths_(std::move(layout)),
      config_(std::move(settings)),
      recent_(std::move(recent)),
      logger_(logger ? std::move(logger) : logging::Logger::Discard()),
      options_(std::move(options)),
      clock_(options_.now ? options_.now : base::SystemTime()),
      machine_(std::make_unique<platform::storage::machine::Store>(paths_.WorkspaceStates())),
      saver_(std::make_unique<DirectSaver>(options_.direct_save_queue)) {
  auto [lifetime, end] = base::Context::WithCancel(base::Context::Background());
  lifetime_ = lifetime;
  end_lifetime_ = end;
}

Runtime::~Runtime() {
  {
    std::vector<std::thread> closers;
    {
      std::lock_guard lock(gone_mu_);
      closers.swap(gone_closers_);
    }
    for (std::thread& t : closers) t.join();
  }
  end_lifetime_();
  proxy_.reset();  // its threads call into the runtime
  saver_->Stop(std::chrono::milliseconds(0));
  if (auto s = session_.exchange(nullptr)) (void)s->Close();
}

base::Time Runtime::Now() const { return clock_->Now().wall; }

// ---------------------------------------------------------------- the session slot

base::Result<std::shared_ptr<Session>> Runtime::Session() const {
  std::shared_ptr<app::Session> s = session_.load();
  if (!s) return base::Fail(ErrNoWorkspace);
  return s;
}

SessionHooks Runtime::HooksFor(platform::storage::machine::Workspace local) {
  SessionHooks h;
  h.local = std::move(local);
  h.logger = logger_;
  h.on_batch = [this](const std::vector<traffic::Record>& records) { Dispatch(records); };
  h.on_files = [this](const std::string& id, const platform::watch::Change& change) {
    DispatchFiles(id, change);
  };
  h.on_gone = [this](const app::Session* gone) { CloseGone(gone); };
  h.on_pruned = [this](const std::string& id, const traffic::Pruned& pruned) {
    DispatchPruned(id, pruned);
  };
  h.retention_policy = [this] { return CurrentRetentionPolicy(); };
  h.now = [this] { return Now(); };
  h.stores = options_.stores;
  h.monitor = options_.monitor;
  h.watch_quiet = options_.watch_quiet;
  h.retention_interval = options_.retention_interval;
  return h;
}

// ---------------------------------------------------------------- listeners

void Runtime::Subscribe(BatchListener l) { batch_listeners_.Add(mu_, std::move(l)); }
void Runtime::OnMessages(MessageListener l) { message_listeners_.Add(mu_, std::move(l)); }
void Runtime::OnFilesChanged(FilesListener l) { files_listeners_.Add(mu_, std::move(l)); }
void Runtime::OnTrafficPruned(PruneListener l) { prune_listeners_.Add(mu_, std::move(l)); }
void Runtime::OnWorkspaceGone(std::function<void(const std::string&)> l) {
  gone_listeners_.Add(mu_, std::move(l));
}

void Runtime::CloseGone(const app::Session* gone) {
  const std::string directory = gone->Workspace().directory;
  std::lock_guard lock(gone_mu_);
  gone_closers_.emplace_back([this, gone, directory] {
    if (!workspaces_->CloseGone(lifetime_, gone)) return;
    const auto listeners = gone_listeners_.Get();
    for (const auto& l : *listeners) l(directory);
  });
}

void Runtime::Dispatch(const std::vector<traffic::Record>& records) const {
  const auto listeners = batch_listeners_.Get();  // the list in force now, kept while it runs
  for (const auto& l : *listeners) l(records);
}

void Runtime::NotifyMessages(const traffic::ID& id,
                             const std::vector<traffic::Message>& messages) const {
  const auto listeners = message_listeners_.Get();  // the list in force now, kept while it runs
  for (const auto& l : *listeners) l(id, messages);
}

void Runtime::DispatchFiles(const std::string& workspace_id,
                            const platform::watch::Change& change) const {
  const auto listeners = files_listeners_.Get();  // the list in force now, kept while it runs
  for (const auto& l : *listeners) l(workspace_id, change);
}

void Runtime::DispatchPruned(const std::string& workspace_id, const traffic::Pruned& pruned) const {
  const auto listeners = prune_listeners_.Get();  // the list in force now, kept while it runs
  for (const auto& l : *listeners) l(workspace_id, pruned);
}

// ---------------------------------------------------------------- intake hooks

void Runtime::Accept(traffic::Exchange exchange) {
  auto s = session_.load();
  if (!s) return;
  traffic::ID id = exchange.id;
  if (s->Monitor().Accept(std::move(exchange))) return;
  std::lock_guard lock(drops_mu_);
  drops_.push_back(std::move(id));
  if (drops_.size() > kRememberedDrops) drops_.pop_front();
}

bool Runtime::Offer(traffic::Exchange& exchange) {
  auto s = session_.load();
  if (!s) return true;
  return s->Monitor().Offer(exchange);
}

bool Runtime::WasDropped(const traffic::ID& id) const {
  std::lock_guard lock(drops_mu_);
  return std::find(drops_.begin(), drops_.end(), id) != drops_.end();
}

void Runtime::AcceptStream(const traffic::ID& id, const traffic::Stream& stream) {
  std::shared_ptr<app::Session> s = session_.load();
  if (!s) return;
  const auto limit = options_.direct_save_limit;
  bool posted = saver_->Post([this, s, id, stream, limit](const base::Context& base) {
    if (s->Monitor().HoldStream(id, stream)) return;
    auto [ctx, cancel] = base::Context::WithTimeout(base, limit);
    if (auto st = s->Exchanges()->SaveStream(ctx, id, stream); !st) {
      logger_->Warn("сохранить сводку соединения", {{"error", st.error()}});
    }
    cancel();
  });
  if (!posted) {
    logger_->Warn("сохранить сводку соединения",
                  {{"error", base::Error::New("очередь сохранения соединений переполнена")}});
  }
}

void Runtime::AcceptMessages(const traffic::ID& id, std::vector<traffic::Message> messages) {
  std::shared_ptr<app::Session> s = session_.load();
  if (!s || WasDropped(id)) return;
  const auto limit = options_.direct_save_limit;
  bool posted =
      saver_->Post([this, s, id, messages = std::move(messages), limit](const base::Context& base) {
        auto [ctx, cancel] = base::Context::WithTimeout(base, limit);
        auto st = s->Exchanges()->SaveMessages(ctx, messages);
        cancel();
        if (!st) {
          logger_->Warn("сохранить сообщения соединения", {{"error", st.error()}});
          return;
        }
        NotifyMessages(id, messages);
      });
  if (!posted) {
    logger_->Warn("сохранить сообщения соединения",
                  {{"error", base::Error::New("очередь сохранения соединений переполнена")}});
  }
}

bool Runtime::Intercepts(std::string_view host) const {
  auto s = session_.load();
  return s && s->Intercepts(host);
}

int64_t Runtime::Skipped() const {
  auto s = session_.load();
  return s ? s->Skipped() : 0;
}

int64_t Runtime::Dropped() const {
  auto s = session_.load();
  return s ? s->Monitor().Dropped() : 0;
}

void Runtime::FillStoreState(ProxyState& state) const {
  auto s = session_.load();
  if (!s) return;
  state.dropped = s->Monitor().Dropped();
  state.save_error = s->Monitor().SaveFailure();
  state.drop_reason = s->Monitor().DropReason();
  state.store_notice = s->Traffic().OpenNotice();
  state.store_damaged = s->Traffic().Damaged();
}

// ---------------------------------------------------------------- capture rules

base::Result<domain::workspace::CaptureRules> Runtime::CaptureRules() const {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<app::Session> s, Session());
  return s->CaptureRules();
}

base::Result<domain::workspace::CaptureRules> Runtime::SetCaptureRules(
    const domain::workspace::CaptureRules& rules) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<app::Session> s, Session());
  VT_ASSIGN_OR_RETURN(domain::workspace::CaptureRules normal, s->SetCaptureRules(rules));
  logger_->Info("обновлён фильтр перехвата",
                {{"mode", normal.mode}, {"hosts", static_cast<int64_t>(normal.hosts.size())}});
  return normal;
}

// ---------------------------------------------------------------- retention

RetentionPolicy Runtime::CurrentRetentionPolicy() const {
  return PolicyOf(config_->Current().traffic);
}

void Runtime::ApplyRetention() {
  if (auto s = session_.load()) s->NudgeRetention();
}

// ---------------------------------------------------------------- shutdown

base::Status Runtime::CloseContext(const base::Context& ctx) {
  std::lock_guard lock(closing_);
  if (!closed_) {
    close_result_ = Shutdown(ctx);
    closed_ = true;
  }
  return close_result_;
}

base::Status Runtime::Close() { return CloseContext(base::Context::Background()); }

base::Status Runtime::Shutdown(const base::Context& ctx) {
  workspaces_->StopOpening();
  end_lifetime_();
  std::vector<base::Error> errs;
  updates_->Close();

  // The stop limits hold even when the caller has given up already.
  const base::Context keep = base::Context::WithoutCancel(ctx);
  {
    auto [stop_ctx, cancel] = base::Context::WithTimeout(keep, options_.stop_limit);
    if (auto st = proxy_->Stop(stop_ctx); !st) {
      errs.push_back(base::Wrap("остановить прокси", st.error()));
    }
    cancel();
  }
  {
    auto [stop_ctx, cancel] = base::Context::WithTimeout(keep, options_.stop_limit);
    if (auto st = mock_servers_->Shutdown(stop_ctx); !st) errs.push_back(st.error());
    cancel();
  }
  monitoring_->Stop();
  // The proxy is stopped: store what it handed over last while the database is open.
  saver_->Stop(options_.direct_save_limit);

  std::shared_ptr<app::Session> s = workspaces_->TakeSession();
  if (s) {
    if (auto st = s->Close(); !st) errs.push_back(st.error());
  }
  if (auto st = logger_->Close(); !st) errs.push_back(base::Wrap("закрыть журнал", st.error()));
  return base::Join(std::move(errs));
}

}  // namespace vantrell::app
