#include "internal/app/session.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <shared_mutex>
#include <utility>

#include "internal/base/path.h"
#include "internal/platform/storage/vault/files.h"
#include "internal/platform/storage/vault/service_modes.h"
#include "internal/platform/storage/vault/workspace.h"

namespace vantrell::app {

namespace machine = platform::storage::machine;
namespace sqlite = platform::storage::sqlite;
namespace vault = platform::storage::vault;
namespace watch = platform::watch;
using domain::mocks::Breakpoints;

namespace {

// The database file of a workspace, with the folders above the service folder resolved.
// The database layer refuses a path with a link in any component, while a workspace folder
// may well be reached through one (a linked home folder, a link the user made); the entries
// inside the workspace were checked for links already. A service folder swapped since that
// check is refused.
base::Result<std::string> DatabasePath(const vault::Layout& layout) {
  const std::string service = layout.ServiceFolder();
  struct stat own;
  if (::lstat(service.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) return layout.Database();
  char resolved[PATH_MAX];
  if (::realpath(service.c_str(), resolved) == nullptr) return layout.Database();
  struct stat real;
  if (::stat(resolved, &real) != 0 || real.st_dev != own.st_dev || real.st_ino != own.st_ino) {
    return base::Fail(base::Error::Wrapping(
        fmt::format("{} ({})", vault::ErrUnsafeLayout.Text(), vault::kServiceFolder),
        vault::ErrUnsafeLayout));
  }
  return base::JoinPath(resolved, vault::kDatabaseFile);
}

}  // namespace

Session::Session(domain::workspace::Workspace record, SessionHooks hooks)
    : record_(std::move(record)),
      hooks_(std::move(hooks)),
      local_(*hooks_.local),
      logger_(hooks_.logger ? hooks_.logger : platform::logging::Logger::Discard()) {
  const std::string dir = base::CleanPath(record_.directory);
  if (hooks_.stores) stores_ = hooks_.stores(dir, local_);
  FillStandIns(stores_, dir, local_);
}

Session::~Session() { (void)Close(); }

base::Result<std::shared_ptr<Session>> Session::Open(const base::Context& ctx,
                                                     domain::workspace::Workspace record,
                                                     SessionHooks hooks) {
  if (!hooks.local) return base::Fail("нет машинного состояния пространства");
  VT_RETURN_IF_ERROR(vault::CheckLayout(record.directory));
  // A workspace an earlier build made keeps its recorded traffic readable by everyone until
  // this; a folder the user cannot change (another owner's checkout) still opens.
  if (base::Status st = vault::MakeServiceFolderPrivate(record.directory); !st && hooks.logger) {
    hooks.logger->Warn("закрыть записанный трафик от других пользователей",
                       {{"error", st.error()}});
  }
  const vault::Layout layout(record.directory);
  VT_ASSIGN_OR_RETURN(const std::string db_path, DatabasePath(layout));
  TrafficStoreOptions traffic;
  traffic.workspace_id = record.id.String();
  traffic.logger = hooks.logger;
  traffic.on_batch = hooks.on_batch;
  traffic.on_pruned = hooks.on_pruned;
  traffic.retention_policy = hooks.retention_policy;
  traffic.now = hooks.now;
  traffic.monitor = hooks.monitor;
  traffic.retention_interval = hooks.retention_interval;
  auto store = TrafficStore::Open(ctx, db_path, layout.Bodies(), std::move(traffic));
  if (!store) {
    return base::Fail(base::Wrapf(store.error(), "открыть базу пространства «{}»", record.name));
  }

  std::shared_ptr<Session> s(new Session(std::move(record), std::move(hooks)));
  Session* self = s.get();
  s->traffic_ = std::move(*store);

  if (auto st = s->ReloadMocks(ctx); !st) {
    s->logger_->Warn("прочитать моки пространства", {{"error", st.error()}});
  }
  if (auto st = s->ReloadMockServers(ctx); !st) {
    s->logger_->Warn("прочитать мок-серверы пространства", {{"error", st.error()}});
  }
  s->LoadBreakpoints();

  // The watcher calls back on its own task; Close ends it before anything else goes, so the
  // handler never outlives the session.
  auto watcher = watch::Watcher::Start(
      base::CleanPath(s->record_.directory), s->hooks_.watch_quiet, s->logger_,
      [self](const watch::Change& change) { self->OnChange(change); },
      {fmt::format("{}/{}", vault::kServiceFolder, vault::kManifestFile)});
  if (watcher) {
    s->watcher_ = std::move(*watcher);
  } else {
    s->logger_->Warn("наблюдение за файлами пространства недоступно", {{"error", watcher.error()}});
  }

  s->open_ctx_ = base::Context::WithoutCancel(ctx);
  s->traffic_->Start(s->open_ctx_);
  return s;
}

base::Status Session::Close() {
  std::call_once(close_once_, [this] {
    close_result_ = Shut();
    closed_.store(true);
  });
  return close_result_;
}

base::Status Session::Shut() {
  if (watcher_) (void)watcher_->Close();
  if (traffic_) return traffic_->Close();
  return base::Ok();
}

// ---------------------------------------------------------------- the record

bool Session::Trusted() const {
  std::shared_lock lock(mu_);
  return record_.trusted;
}

void Session::Trust() {
  std::unique_lock lock(mu_);
  record_.trusted = true;
}

domain::workspace::Workspace Session::Workspace() const {
  std::shared_lock lock(mu_);
  return record_;
}

base::Status Session::CheckPresent() const {
  // Writing the manifest makes the folders it needs: never where the workspace used to be.
  struct stat st;
  if (gone_.load() || ::stat(record_.directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return base::Fail(vault::ErrWorkspaceGone);
  }
  return base::Ok();
}

base::Result<domain::workspace::Workspace> Session::Rename(std::string_view name) {
  std::unique_lock lock(mu_);
  VT_ASSIGN_OR_RETURN(domain::workspace::Workspace renamed, record_.Rename(name));
  VT_RETURN_IF_ERROR(CheckPresent());
  VT_RETURN_IF_ERROR(vault::WriteWorkspace(renamed));
  record_ = renamed;
  return record_;
}

// ---------------------------------------------------------------- capture rules

domain::workspace::CaptureRules Session::CaptureRules() const {
  std::shared_lock lock(mu_);
  return record_.capture;
}

base::Result<domain::workspace::CaptureRules> Session::SetCaptureRules(
    const domain::workspace::CaptureRules& rules) {
  VT_ASSIGN_OR_RETURN(domain::workspace::CaptureRules normal, rules.Normalize());
  std::unique_lock lock(mu_);
  domain::workspace::Workspace next = record_;
  next.capture = normal;
  VT_RETURN_IF_ERROR(CheckPresent());
  VT_RETURN_IF_ERROR(vault::WriteWorkspace(next));
  record_ = std::move(next);
  ResetSkipped();
  return normal;
}

bool Session::Intercepts(std::string_view host) {
  {
    std::shared_lock lock(mu_);
    if (record_.capture.Intercepts(host)) return true;
  }
  CountSkipped();
  return false;
}

// ---------------------------------------------------------------- caches

std::vector<domain::mocks::Rule> Session::MockRules() const {
  std::shared_lock lock(mu_);
  return mock_rules_;
}

std::optional<domain::mocks::Server> Session::MockServer(const domain::mocks::ServerID& id) const {
  std::optional<domain::mocks::Server> out;
  WithMockServer(id, [&out](const domain::mocks::Server& s) { out = s; });
  return out;
}

bool Session::WithMockServer(const domain::mocks::ServerID& id,
                             const std::function<void(const domain::mocks::Server&)>& fn) const {
  std::shared_lock lock(mu_);
  for (const domain::mocks::Server& s : mock_servers_) {
    if (s.id == id) {
      fn(s);
      return true;
    }
  }
  return false;
}

std::map<std::string, platform::storage::machine::LocalMockServer> Session::LocalMockServers()
    const {
  platform::storage::machine::State state;
  if (!local_.Read(&state)) return {};
  return state.mock_servers;
}

std::vector<domain::mocks::Server> Session::MockServerDefinitions() const {
  std::shared_lock lock(mu_);
  return mock_servers_;
}

std::optional<domain::mocks::Rule> Session::Respond(std::string_view method, std::string_view host,
                                                    std::string_view path) const {
  std::shared_lock lock(mu_);
  if (!record_.trusted) return std::nullopt;
  return domain::mocks::Select(mock_rules_, method, host, path);
}

base::Status Session::ReloadMocks(const base::Context& ctx) {
  VT_ASSIGN_OR_RETURN(auto rules, stores_.mocks->List(ctx));
  std::unique_lock lock(mu_);
  mock_rules_ = std::move(rules);
  return base::Ok();
}

base::Status Session::ReloadMockServers(const base::Context& ctx) {
  VT_ASSIGN_OR_RETURN(auto servers, stores_.mock_servers->List(ctx));
  std::unique_lock lock(mu_);
  mock_servers_ = std::move(servers);
  return base::Ok();
}

void Session::OnChange(const watch::Change& change) {
  // The folder moved away or vanished: what is still at the old path is not this workspace,
  // so nothing is reread from there (a reread must not recreate anything either).
  if (change.root_gone || gone_.load()) {
    if (!gone_.exchange(true)) {
      logger_->Warn("папка пространства перемещена или удалена",
                    {{"directory", Workspace().directory}});
      if (hooks_.on_gone) hooks_.on_gone(this);
    }
    return;
  }
  if (change.Touches(vault::kServiceFolder)) ReloadManifest();
  if (change.Touches("mocks")) {
    if (auto st = ReloadMocks(open_ctx_); !st) {
      logger_->Warn("перечитать моки после изменения файлов", {{"error", st.error()}});
    }
  }
  if (change.Touches("mock-servers")) {
    if (auto st = ReloadMockServers(open_ctx_); !st) {
      logger_->Warn("перечитать мок-серверы после изменения файлов", {{"error", st.error()}});
    }
  }
  if (hooks_.on_files) hooks_.on_files(Workspace().id.String(), change);
}

void Session::ReloadManifest() {
  const std::string directory = Workspace().directory;
  // Read under the lock that our own writes of the file hold: a read taken before a rename
  // or a change of the capture rules must not put the older content back afterwards.
  std::unique_lock lock(mu_);
  base::Result<domain::workspace::Workspace> read = vault::ReadWorkspace(directory);
  if (!read) {
    lock.unlock();
    // Half a checkout or a slip of the editor: the workspace goes on as it was.
    logger_->Warn("описание пространства изменено вне программы и не читается, действует прежнее",
                  {{"error", read.error()}});
    return;
  }
  // The name and the capture rules follow the file; the identifier, the folder and the trust
  // belong to this open session.
  if (read->name == record_.name && read->capture == record_.capture) return;
  record_.name = read->name;
  if (!(read->capture == record_.capture)) {
    record_.capture = read->capture;
    ResetSkipped();
  }
  lock.unlock();
  logger_->Info("описание пространства изменено вне программы",
                {{"directory", Workspace().directory}});
}

// ---------------------------------------------------------------- breakpoints

void Session::LoadBreakpoints() {
  Breakpoints set;
  if (auto st = local_.Breakpoints(&set); !st) {
    logger_->Warn("прочитать точки останова", {{"error", st.error()}});
    set = Breakpoints{};
  }
  std::unique_lock lock(mu_);
  breakpoints_ = std::move(set);
}

Breakpoints Session::BreakpointRules() const {
  std::shared_lock lock(mu_);
  return breakpoints_;
}

base::Result<Breakpoints> Session::UpdateBreakpoints(
    const std::function<base::Result<Breakpoints>(const Breakpoints&)>& change) {
  std::unique_lock lock(mu_);
  VT_ASSIGN_OR_RETURN(Breakpoints next, change(breakpoints_));
  VT_RETURN_IF_ERROR(local_.SaveBreakpoints(next));
  breakpoints_ = next;
  return next;
}

// ---------------------------------------------------------------- machine-local state

std::string Session::ActiveEnvironment() const {
  machine::State state;
  if (!local_.Read(&state)) return std::string();
  return state.active_environment;
}

base::Status Session::SetActiveEnvironment(const std::string& id) {
  return local_.Update([&](machine::State& s) { s.active_environment = id; });
}

}  // namespace vantrell::app
