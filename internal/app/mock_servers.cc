#include "internal/app/mock_servers.h"

#include "internal/app/mock_bodies.h"
#include "internal/app/runtime.h"
#include "internal/platform/certs/issuer.h"

namespace vantrell::app {
namespace {

namespace mocks = domain::mocks;

// A mock body opened the way the proxy opens it, read by an engine; closed with it.
class StubBodyReader final : public mockserver::Body {
 public:
  explicit StubBodyReader(std::unique_ptr<proxy::StubBody> body) : body_(std::move(body)) {}
  base::Result<size_t> Read(char* buf, size_t n) override { return body_->Read(buf, n); }

 private:
  std::unique_ptr<proxy::StubBody> body_;
};

using LocalMockServer = platform::storage::machine::LocalMockServer;

// Body files up to this size are kept in memory while unchanged; larger ones are opened for
// every answer.
constexpr int64_t kKeptBody = 1024 * 1024;

std::string ListenHost(bool network) { return network ? "0.0.0.0" : "127.0.0.1"; }

}  // namespace

MockServers::MockServers(Runtime& runtime, MockServersOptions options)
    : runtime_(runtime),
      options_(std::move(options)),
      journal_(options_.journal_delay),
      bodies_(std::make_shared<platform::safefs::SmallFiles>(options_.body_settle)) {}

MockServers::~MockServers() { (void)StopAll(base::Context::Background()); }

std::function<std::unique_ptr<MockServerController>(Runtime&)> MockServersFactory(
    MockServersOptions options) {
  return [options](Runtime& r) { return std::make_unique<MockServers>(r, options); };
}

MockServerCall MockServers::Start(const base::Context& ctx, const std::string& id) {
  base::Result<std::shared_ptr<Session>> session = runtime_.Session();
  if (!session) return {MockServerState{}, base::Fail(session.error())};
  base::Status st;
  {
    std::lock_guard lock(lifecycle_);
    st = StartLocked(ctx, *session, id);
  }
  if (st) {
    base::Status saved = (*session)->Local().UpdateMockServer(id, [](LocalMockServer& f) {
      f.running = true;
      return true;
    });
    if (!saved) runtime_.Logger()->Warn("запомнить запуск мок-сервера", {{"error", saved.error()}});
  }
  return {State(id), st};
}

base::Status MockServers::StartLocked(const base::Context& ctx,
                                      const std::shared_ptr<Session>& session,
                                      const std::string& id) {
  base::Status st = Launch(ctx, session, id);
  Remember(id, st);
  return st;
}

void MockServers::Remember(const std::string& id, const base::Status& st) {
  std::lock_guard lock(mu_);
  if (st) {
    failures_.erase(id);
  } else {
    failures_[id] = st.error().Text();
  }
}

base::Status MockServers::Launch(const base::Context& ctx, const std::shared_ptr<Session>& session,
                                 const std::string& id) {
  std::optional<mocks::Server> def = session->MockServer(mocks::ServerID(id));
  if (!def) return base::Fail(mocks::ErrServerNotFound);
  const int64_t proxy_port = runtime_.Config().Current().proxy.port;
  if (def->port == proxy_port) {
    return base::Fail(
        mocks::PortConflictError{def->port, std::string(mocks::kProxyPortOwner)}.ToError());
  }
  if (IsRunning(id)) return base::Ok();
  // Another server of the workspace on that port (two definitions given one port by hand):
  // say which one, rather than blaming another program.
  {
    std::lock_guard lock(mu_);
    for (const auto& [other, engine] : running_) {
      if (other == id || !engine->IsRunning() || engine->BoundPort() != def->port) continue;
      std::optional<mocks::Server> holder = session->MockServer(mocks::ServerID(other));
      const std::string name = holder ? holder->name : names_[other];
      return base::Fail(
          mocks::PortConflictError{def->port, mocks::ServerPortOwner(name)}.ToError());
    }
  }
  const auto flags = session->LocalMockServers();
  auto it = flags.find(id);
  const bool network = it != flags.end() && it->second.network;

  mockserver::Options o;
  o.address = ListenHost(network);
  o.port = static_cast<int>(def->port);
  o.logger = runtime_.Logger()->With({{"mockServer", def->name}});
  o.respond = [this, id](std::string_view method, std::string_view path) {
    return Respond(id, method, path);
  };
  o.on_hit = [this, id](const mockserver::Hit& hit) { journal_.Record(id, hit); };
  o.local_names = LocalNames();
  o.limits = options_.limits;
  base::Result<std::shared_ptr<platform::certs::Issuer>> issuer = runtime_.Proxy().Issuer();
  if (issuer) {
    std::shared_ptr<platform::certs::Issuer> shared = *issuer;
    o.certificates = [shared](std::span<const std::string> names) {
      return shared->ForNames(names);
    };
  } else {
    runtime_.Logger()->Warn("мок-сервер без HTTPS: корневой сертификат недоступен",
                            {{"error", issuer.error()}});
  }
  auto engine = std::make_shared<mockserver::Server>(std::move(o));
  VT_RETURN_IF_ERROR(engine->Start(ctx));
  base::Result<std::shared_ptr<Session>> now = runtime_.Session();
  if (!now || now->get() != session.get()) {
    (void)engine->Stop(ctx);
    return base::Fail(ErrNoWorkspace);
  }
  std::lock_guard lock(mu_);
  running_[id] = engine;
  owners_[id] = session;
  names_[id] = def->name;
  return base::Ok();
}

std::vector<std::string> MockServers::LocalNames() const {
  std::vector<std::string> names = {"localhost", "127.0.0.1", "::1", "10.0.2.2", "10.0.3.2"};
  for (const NetworkAddress& a : runtime_.Proxy().NetworkAddresses()) names.push_back(a.ip);
  return names;
}

base::Result<mockserver::Reply> MockServers::Respond(const std::string& id, std::string_view method,
                                                     std::string_view path) const {
  base::Result<std::shared_ptr<Session>> session = runtime_.Session();
  if (!session) return base::Fail(ErrMocksUnavailable);
  std::optional<mocks::Rule> rule;
  const bool found = (*session)->WithMockServer(
      mocks::ServerID(id), [&](const mocks::Server& s) { rule = s.Respond(method, path); });
  if (!found) return base::Fail(ErrMocksUnavailable);
  if (!rule) return base::Fail(mockserver::ErrNoMatchingMock);
  mockserver::Reply r;
  r.id = rule->id.String();
  r.name = rule->name;
  r.status = static_cast<int>(rule->response.status);
  for (mocks::Header& h : ResponseHeaders(rule->response)) {
    r.headers.push_back({std::move(h.name), std::move(h.value)});
  }
  if (proxy::BodyOpener open = OpenBodyFile(rule->response.body_file)) {
    r.open = [open = std::move(open), bodies = bodies_,
              path = rule->response.body_file]() -> base::Result<mockserver::OpenedBody> {
      base::Result<std::shared_ptr<const std::string>> kept = bodies->Read(path, kKeptBody);
      if (!kept) return base::Fail(base::Wrap("открыть файл тела", kept.error()));
      if (*kept) return mockserver::OpenedBody{nullptr, std::ssize(**kept), *kept};
      VT_ASSIGN_OR_RETURN(proxy::OpenedBody opened, open());
      return mockserver::OpenedBody{std::make_unique<StubBodyReader>(std::move(opened.body)),
                                    opened.size};
    };
  }
  r.delay = std::chrono::milliseconds(rule->response.delay_ms);
  return r;
}

MockServerCall MockServers::Stop(const base::Context& ctx, const std::string& id) {
  base::Status st;
  {
    std::lock_guard lock(lifecycle_);
    st = StopLocked(ctx, id);
  }
  if (st) {
    if (base::Result<std::shared_ptr<Session>> session = runtime_.Session()) {
      base::Status saved = (*session)->Local().UpdateMockServer(id, [](LocalMockServer& f) {
        f.running = false;
        return f.network;
      });
      if (!saved) {
        runtime_.Logger()->Warn("запомнить остановку мок-сервера", {{"error", saved.error()}});
      }
    }
  }
  return {State(id), st};
}

base::Status MockServers::StopLocked(const base::Context& ctx, const std::string& id) {
  std::shared_ptr<mockserver::Server> engine;
  {
    std::lock_guard lock(mu_);
    if (auto it = running_.find(id); it != running_.end()) {
      engine = std::move(it->second);
      running_.erase(it);
    }
    owners_.erase(id);
    names_.erase(id);
    failures_.erase(id);
  }
  if (!engine) return base::Ok();
  if (base::Status st = engine->Stop(ctx); !st) {
    return base::Fail(base::Wrap("остановить мок-сервер", st.error()));
  }
  return base::Ok();
}

base::Status MockServers::StopServer(const base::Context& ctx, const std::string& id) {
  std::lock_guard lock(lifecycle_);
  return StopLocked(ctx, id);
}

base::Status MockServers::Restart(const base::Context& ctx, const std::shared_ptr<Session>& session,
                                  const std::string& id) {
  std::lock_guard lock(lifecycle_);
  if (!IsRunning(id)) return base::Ok();
  VT_RETURN_IF_ERROR(StopLocked(ctx, id));
  return StartLocked(ctx, session, id);
}

void MockServers::FollowDefinitions(const base::Context& ctx) {
  base::Result<std::shared_ptr<Session>> session = runtime_.Session();
  if (!session) return;
  std::vector<std::string> moved;
  std::vector<std::string> gone;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, engine] : running_) {
      auto owner = owners_.find(id);
      if (owner == owners_.end() || owner->second.lock() != *session) continue;
      std::optional<mocks::Server> def = (*session)->MockServer(mocks::ServerID(id));
      if (!def) {
        gone.push_back(id);
      } else if (engine->IsRunning() && def->port != engine->BoundPort()) {
        moved.push_back(id);
      }
    }
  }
  // A definition that left the workspace (a checkout without its folder, say) takes its
  // engine along: the port is released, so that a listed server can start on it. Requests
  // that come meanwhile get the unavailable problem, the definition being gone. Whether it
  // was running stays remembered for when the folder comes back with a reopen.
  for (const std::string& id : gone) {
    const std::string name = [&] {
      std::lock_guard lock(mu_);
      return names_[id];
    }();
    if (base::Status st = StopServer(ctx, id); !st) {
      runtime_.Logger()->Warn("остановить мок-сервер, чья папка исчезла",
                              {{"mockServer", name}, {"error", st.error()}});
    }
  }
  for (const std::string& id : moved) {
    base::Status st = Restart(ctx, *session, id);
    if (!st) {
      std::optional<mocks::Server> def = (*session)->MockServer(mocks::ServerID(id));
      runtime_.Logger()->Warn("перезапустить мок-сервер на новом порту",
                              {{"mockServer", def ? def->name : id}, {"error", st.error()}});
    }
  }
}

bool MockServers::IsRunning(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = running_.find(id);
  return it != running_.end() && it->second->IsRunning();
}

int64_t MockServers::RunningCount() const {
  std::lock_guard lock(mu_);
  int64_t n = 0;
  for (const auto& [id, engine] : running_) n += engine->IsRunning() ? 1 : 0;
  return n;
}

MockServerCall MockServers::SetNetworkAccess(const base::Context& ctx, const std::string& id,
                                             bool on) {
  base::Result<std::shared_ptr<Session>> session = runtime_.Session();
  if (!session) return {MockServerState{}, base::Fail(session.error())};
  if (!(*session)->MockServer(mocks::ServerID(id))) {
    return {MockServerState{}, base::Fail(mocks::ErrServerNotFound)};
  }
  base::Status st = (*session)->Local().UpdateMockServer(id, [on](LocalMockServer& f) {
    f.network = on;
    return f.running || f.network;
  });
  if (st) st = Restart(ctx, *session, id);
  return {State(id), st};
}

std::vector<MockServerState> MockServers::States() const {
  base::Result<std::shared_ptr<Session>> session = runtime_.Session();
  if (!session) return {};
  const auto flags = (*session)->LocalMockServers();
  const std::vector<mocks::Server> defs = (*session)->MockServerDefinitions();
  std::vector<MockServerState> out;
  out.reserve(defs.size());
  std::lock_guard lock(mu_);
  for (const mocks::Server& d : defs) {
    MockServerState s;
    s.id = d.id.String();
    s.port = d.port;
    auto f = flags.find(s.id);
    s.network = f != flags.end() && f->second.network;
    s.address = ListenHost(s.network) + ":" + std::to_string(d.port);
    if (auto fail = failures_.find(s.id); fail != failures_.end()) s.failure = fail->second;
    if (auto it = running_.find(s.id); it != running_.end() && it->second->IsRunning()) {
      s.running = true;
      s.address = it->second->Address();
      s.started_at = it->second->StartedAt();
    }
    out.push_back(std::move(s));
  }
  return out;
}

MockServerState MockServers::State(const std::string& id) const {
  for (MockServerState& s : States()) {
    if (s.id == id) return s;
  }
  return StateOnly(id);
}

void MockServers::Restore(const base::Context& ctx) {
  base::Result<std::shared_ptr<Session>> session = runtime_.Session();
  if (!session || !(*session)->Trusted()) return;
  const auto flags = (*session)->LocalMockServers();
  for (const mocks::Server& d : (*session)->MockServerDefinitions()) {
    auto f = flags.find(d.id.String());
    if (f == flags.end() || !f->second.running) continue;
    base::Status st;
    {
      std::lock_guard lock(lifecycle_);
      st = StartLocked(ctx, *session, d.id.String());
    }
    if (!st) {
      runtime_.Logger()->Error("запустить мок-сервер при открытии пространства",
                               {{"name", d.name}, {"error", st.error()}});
    }
  }
}

base::Status MockServers::StopAll(const base::Context& ctx) {
  std::lock_guard lock(lifecycle_);
  std::map<std::string, std::shared_ptr<mockserver::Server>> taken;
  {
    std::lock_guard l(mu_);
    taken.swap(running_);
    owners_.clear();
    names_.clear();
    failures_.clear();
  }
  std::vector<base::Error> errs;
  for (auto& [id, engine] : taken) {
    if (base::Status st = engine->Stop(ctx); !st) {
      errs.push_back(base::Wrap("остановить мок-сервер", st.error()));
    }
  }
  return base::Join(std::move(errs));
}

void MockServers::StopForeign(const base::Context& ctx, const Session* keep) {
  std::lock_guard lock(lifecycle_);
  std::vector<std::string> foreign;
  {
    std::lock_guard l(mu_);
    for (const auto& [id, owner] : owners_) {
      std::shared_ptr<Session> s = owner.lock();
      if (keep == nullptr || s.get() != keep) foreign.push_back(id);
    }
  }
  for (const std::string& id : foreign) {
    if (base::Status st = StopLocked(ctx, id); !st) {
      runtime_.Logger()->Warn("остановить мок-сервер другого пространства",
                              {{"error", st.error()}});
    }
  }
}

base::Status MockServers::Shutdown(const base::Context& ctx) {
  base::Status st = StopAll(ctx);
  journal_.Stop();
  return st;
}

}  // namespace vantrell::app
