#include "internal/app/workspaces.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "internal/base/crypto.h"
#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/base/text.h"
#include "internal/platform/storage/vault/files.h"
#include "internal/platform/storage/vault/workspace.h"

namespace vantrell::app {

namespace ws = domain::workspace;
namespace machine = platform::storage::machine;
namespace vault = platform::storage::vault;

Workspaces::Workspaces(WorkspaceParts parts)
    : config_(parts.config),
      recent_(parts.recent),
      logger_(parts.logger ? std::move(parts.logger) : platform::logging::Logger::Discard()),
      machine_(parts.machine),
      proxy_(parts.proxy),
      mock_servers_(parts.mock_servers),
      monitoring_(parts.monitoring),
      session_(*parts.session),
      lifetime_(std::move(parts.lifetime)),
      home_(std::move(parts.home)),
      working_directory_(std::move(parts.working_directory)),
      now_(std::move(parts.now)),
      hooks_(std::move(parts.hooks)) {}

base::Time Workspaces::Now() const { return now_ ? now_() : base::Time::Now(); }

base::Status Workspaces::CheckRunning() const {
  if (shutting_down_.load()) return base::Fail(ErrShuttingDown);
  return base::Ok();
}

base::Result<std::shared_ptr<Session>> Workspaces::OpenSession() const {
  std::shared_ptr<app::Session> s = session_.load();
  if (!s) return base::Fail(ErrNoWorkspace);
  return s;
}

std::shared_ptr<Session> Workspaces::Swap(std::shared_ptr<app::Session> next) {
  return session_.exchange(std::move(next));
}

void Workspaces::StopOpening() {
  // A switch in progress completes first; none begins after this.
  std::lock_guard switching(switching_);
  shutting_down_.store(true);
}

std::shared_ptr<Session> Workspaces::TakeSession() {
  std::lock_guard switching(switching_);
  return Swap(nullptr);
}

std::optional<ws::Workspace> Workspaces::Current() const {
  if (auto s = session_.load()) return s->Workspace();
  return std::nullopt;
}

std::string Workspaces::DefaultLocation() const {
  std::string location = config_->Current().workspaces_location;
  if (!location.empty()) return location;
  return base::JoinPath({home_, "Documents", "Vantrell"});
}

std::string Workspaces::Absolute(std::string_view cleaned) const {
  if (base::IsAbsPath(cleaned)) return std::string(cleaned);
  std::string wd = working_directory_;
  if (wd.empty()) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) != nullptr) wd = buf;
  }
  return base::JoinPath(wd, cleaned);
}

WorkspacePlan Workspaces::Plan(std::string_view parent, std::string_view name) const {
  if (auto st = ws::ValidateName(name); !st) return {"", st};
  const std::string_view trimmed_parent = base::TrimSpace(parent);
  if (trimmed_parent.empty()) return {"", base::Fail(ws::ErrWorkspaceDirectoryMissing)};
  std::string target =
      base::JoinPath(base::CleanPath(trimmed_parent), vault::Slugify(base::TrimSpace(name)));
  if (auto st = ws::CheckDirectory(target, home_); !st) return {target, st};
  // A relative folder is taken against the working folder from here on, so that it names
  // one folder whatever the working folder is later.
  target = Absolute(target);
  if (auto st = ws::CheckDirectory(target, home_); !st) return {target, st};
  if (vault::IsWorkspace(target)) return {target, base::Fail(ErrWorkspaceExists)};
  auto empty = vault::IsEmptyDirectory(target);
  if (!empty) return {target, base::Fail(empty.error())};
  if (!*empty) return {target, base::Fail(ErrFolderNotEmpty)};
  return {target, base::Ok()};
}

base::Result<ws::Workspace> Workspaces::Create(const base::Context& ctx, std::string_view parent,
                                               std::string_view name) {
  VT_RETURN_IF_ERROR(CheckRunning());
  WorkspacePlan plan = Plan(parent, name);
  if (!plan.status) return base::Fail(plan.status.error());
  VT_ASSIGN_OR_RETURN(ws::Workspace record,
                      ws::New(ws::ID(base::NewUuid()), name, plan.directory, Now()));
  VT_RETURN_IF_ERROR(vault::WriteWorkspace(record));
  const std::string location = base::DirName(plan.directory);
  if (auto updated = config_->Update([&](config::Config& c) { c.workspaces_location = location; });
      !updated) {
    logger_->Warn("запомнить папку для новых пространств", {{"error", updated.error()}});
  }
  return Activate(ctx, true, std::move(record));
}

base::Result<ws::Workspace> Workspaces::Open(const base::Context& ctx, std::string_view folder) {
  VT_RETURN_IF_ERROR(CheckRunning());
  // No folder at all is no folder, not the current one (which cleaning would make of it).
  if (base::TrimSpace(folder).empty()) return base::Fail(ws::ErrWorkspaceDirectoryMissing);
  const std::string cleaned = base::CleanPath(base::TrimSpace(folder));
  VT_RETURN_IF_ERROR(ws::CheckDirectory(cleaned, home_));
  const std::string dir = Absolute(cleaned);
  VT_RETURN_IF_ERROR(ws::CheckDirectory(dir, home_));

  struct stat info;
  if (::stat(dir.c_str(), &info) != 0) {
    const int err = errno;
    if (err == ENOENT) return base::Fail(ErrFolderGone);
    return base::Fail(base::Wrapf(base::PathError("stat", dir, err), "проверить папку {}", dir));
  }
  if (!S_ISDIR(info.st_mode)) return base::Fail(ErrNotAFolder);

  auto record = vault::ReadWorkspace(dir);
  if (!record) {
    if (!base::Is(record.error(), vault::ErrNotWorkspace)) return base::Fail(record.error());
    record = AdoptFolder(dir);
    if (!record) return base::Fail(record.error());
  }
  return Activate(ctx, false, std::move(*record));
}

base::Result<ws::Workspace> Workspaces::AdoptFolder(const std::string& folder) {
  VT_ASSIGN_OR_RETURN(ws::Workspace record, ws::New(ws::ID(base::NewUuid()),
                                                    ws::NameFromDirectory(folder), folder, Now()));
  VT_RETURN_IF_ERROR(vault::WriteWorkspace(record));
  logger_->Info("папка превращена в рабочее пространство", {{"directory", folder}});
  return record;
}

base::Result<ws::Workspace> Workspaces::Activate(const base::Context& ctx, bool created,
                                                 ws::Workspace record) {
  std::lock_guard switching(switching_);
  VT_RETURN_IF_ERROR(CheckRunning());

  if (auto open = session_.load()) {
    ws::Workspace current = open->Workspace();
    if (base::CleanPath(current.directory) == base::CleanPath(record.directory)) {
      Remember(current);
      return current;
    }
  }

  machine::Workspace local = machine_->For(record.directory);
  base::Status local_status;
  machine::State state = LocalState(local, record.directory, created, &local_status);
  if (!local_status) {
    logger_->Warn("прочитать состояние пространства на этом компьютере",
                  {{"error", local_status.error()}});
  }
  record.trusted = state.trusted;

  VT_ASSIGN_OR_RETURN(std::shared_ptr<app::Session> next,
                      app::Session::Open(ctx, record, hooks_(local)));

  if (auto st = mock_servers_->StopAll(ctx); !st) {
    logger_->Warn("остановить мок-серверы предыдущего пространства", {{"error", st.error()}});
  }
  monitoring_->Stop();
  std::shared_ptr<app::Session> previous = Swap(next);
  mock_servers_->ResetJournal();
  mock_servers_->StopForeign(ctx, next.get());
  if (previous) {
    if (auto st = previous->Close(); !st) {
      logger_->Warn("закрыть предыдущее пространство", {{"error", st.error()}});
    }
  }
  Remember(record);
  logger_->Info("открыто рабочее пространство",
                {{"name", record.name}, {"directory", record.directory}});
  // What runs from here on outlives the call: a page reload cancels the call's context
  // right after the switch, and must not stop the proxy or the mock servers it started.
  AutostartProxy(lifetime_);
  mock_servers_->Restore(lifetime_);
  monitoring_->Start(lifetime_, next);
  return record;
}

machine::State Workspaces::LocalState(const machine::Workspace& local, const std::string& folder,
                                      bool created, base::Status* status) {
  machine::State state;
  if (local.Known()) {
    // On a failure `state` holds only the folder path: not trusted.
    *status = local.Read(&state);
    return state;
  }
  // First activation on this machine: trusted when this program has just created the
  // workspace here or the user opened it before.
  const bool trusted = created || WasOpened(folder);
  *status = local.Update(
      [&](machine::State& s) {
        s.trusted = trusted;
        if (!trusted) return;
        vault::LegacyLocalState legacy;
        if (vault::ReadLegacyLocalState(folder, &legacy)) {
          s.active_environment = legacy.active_environment;
          s.mock_servers = legacy.mock_servers;
        }
        domain::mocks::Breakpoints breakpoints;
        if (vault::ReadLegacyBreakpoints(folder, &breakpoints)) {
          if (auto st = local.SaveBreakpoints(breakpoints); !st) {
            logger_->Warn("перенести точки останова пространства", {{"error", st.error()}});
          }
        }
      },
      &state);
  return state;
}

bool Workspaces::WasOpened(const std::string& folder) const {
  const std::string cleaned = base::CleanPath(folder);
  for (const auto& entry : recent_->List()) {
    if (base::CleanPath(entry.directory) == cleaned) return true;
  }
  return false;
}

void Workspaces::Remember(const ws::Workspace& record) {
  if (auto st = recent_->Remember(ws::Recent{record.directory, record.name, Now()}); !st) {
    logger_->Warn("обновить список недавних пространств", {{"error", st.error()}});
  }
}

void Workspaces::AutostartProxy(const base::Context& ctx) {
  if (!config_->Current().proxy.auto_start) return;
  if (proxy_->Running()) return;
  auto s = session_.load();
  if (!s || !s->Trusted()) return;
  if (auto st = proxy_->Start(ctx); !st) {
    logger_->Error("автозапуск прокси", {{"error", st.error()}});
  }
}

base::Result<ws::Workspace> Workspaces::Trust(const base::Context&) {
  VT_RETURN_IF_ERROR(CheckRunning());
  VT_ASSIGN_OR_RETURN(std::shared_ptr<app::Session> s, OpenSession());
  VT_RETURN_IF_ERROR(s->Local().Update([](machine::State& st) { st.trusted = true; }));
  s->Trust();
  const ws::Workspace record = s->Workspace();
  logger_->Info("пространство отмечено доверенным", {{"directory", record.directory}});
  mock_servers_->Restore(lifetime_);
  monitoring_->Reload();
  return s->Workspace();
}

base::Result<ws::Workspace> Workspaces::Rename(std::string_view name) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<app::Session> s, OpenSession());
  VT_ASSIGN_OR_RETURN(ws::Workspace record, s->Rename(name));
  if (auto st = recent_->Rename(record.directory, record.name); !st) {
    logger_->Warn("обновить имя в списке недавних", {{"error", st.error()}});
  }
  return record;
}

base::Status Workspaces::Close(const base::Context& ctx) {
  std::lock_guard switching(switching_);
  std::shared_ptr<app::Session> s = session_.load();
  if (!s) return base::Ok();
  if (auto st = proxy_->Stop(ctx); !st) {
    return base::Fail(base::Wrap("остановить прокси перед закрытием пространства", st.error()));
  }
  if (auto st = mock_servers_->StopAll(ctx); !st) {
    return base::Fail(
        base::Wrap("остановить мок-серверы перед закрытием пространства", st.error()));
  }
  return FinishClose(ctx, std::move(s));
}

base::Status Workspaces::FinishClose(const base::Context& ctx, std::shared_ptr<Session> s) {
  mock_servers_->ResetJournal();
  monitoring_->Stop();
  Swap(nullptr);
  mock_servers_->StopForeign(ctx, nullptr);
  logger_->Info("рабочее пространство закрыто", {{"directory", s->Workspace().directory}});
  return s->Close();
}

bool Workspaces::CloseGone(const base::Context& ctx, const Session* gone) {
  std::lock_guard switching(switching_);
  std::shared_ptr<app::Session> s = session_.load();
  if (!s || s.get() != gone || !s->Gone()) return false;
  if (auto st = proxy_->Stop(ctx); !st) {
    logger_->Warn("остановить прокси перед закрытием пространства", {{"error", st.error()}});
  }
  if (auto st = mock_servers_->StopAll(ctx); !st) {
    logger_->Warn("остановить мок-серверы перед закрытием пространства", {{"error", st.error()}});
  }
  if (auto st = FinishClose(ctx, std::move(s)); !st) {
    logger_->Warn("закрыть пространство", {{"error", st.error()}});
  }
  return true;
}

std::vector<RecentWorkspace> Workspaces::Recent() const {
  std::vector<RecentWorkspace> out;
  for (auto& entry : recent_->List()) {
    const bool available = vault::IsWorkspace(entry.directory);
    out.push_back(RecentWorkspace{std::move(entry), available});
  }
  return out;
}

base::Status Workspaces::Forget(std::string_view folder) { return recent_->Forget(folder); }

void Workspaces::RestoreLast(const base::Context& ctx) {
  if (!config_->Current().reopen_last_workspace) return;
  std::optional<ws::Recent> last = recent_->Last();
  if (!last) return;
  if (auto opened = Open(ctx, last->directory); !opened) {
    logger_->Warn("не удалось открыть последнее пространство",
                  {{"directory", last->directory}, {"error", opened.error()}});
  }
}

}  // namespace vantrell::app
