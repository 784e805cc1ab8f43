#include "internal/app/proxy_controller.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "internal/app/devices.h"
#include "internal/app/exchange_bodies.h"
#include "internal/app/runtime.h"
#include "internal/platform/certs/issuer.h"
#include "internal/platform/certs/trust.h"
#include "internal/platform/netinfo/netinfo.h"
#include "internal/proxy/server.h"

namespace vantrell::app {

namespace certs = platform::certs;
namespace logging = platform::logging;

namespace {

constexpr int64_t kMaxStoredBody = 52428800;
constexpr std::chrono::seconds kRestartStopLimit{10};

// The system's trust anchors and the user's browser database.
class SystemTrust final : public TrustStore {
 public:
  SystemTrust(certs::AuthorityPtr authority, std::string root)
      : store_(std::move(authority), std::move(root)) {}
  certs::Trust Check(const base::Context& ctx) override { return store_.Check(ctx); }
  base::Status Install(const base::Context& ctx) override { return store_.Install(ctx); }
  base::Status Uninstall(const base::Context& ctx) override { return store_.Uninstall(ctx); }
  std::string ManualCommand() override { return store_.ManualCommand(); }

 private:
  certs::TrustStore store_;
};

base::Result<std::vector<NetworkAddress>> SystemAddresses() {
  VT_ASSIGN_OR_RETURN(std::vector<platform::netinfo::Address> listed,
                      platform::netinfo::LocalAddresses());
  std::vector<NetworkAddress> out;
  out.reserve(listed.size());
  for (auto& a : listed) out.push_back(NetworkAddress{std::move(a.interface), std::move(a.ip)});
  return out;
}

// "host:port" as the server names its listen address.
std::string ListenAddress(const config::Proxy& p) {
  return p.listen_address.find(':') != std::string::npos
             ? fmt::format("[{}]:{}", p.listen_address, p.port)
             : fmt::format("{}:{}", p.listen_address, p.port);
}

// The proxy's records go to the runtime's log.
proxy::Logger ProxyLogger(std::shared_ptr<logging::Logger> logger) {
  return [logger = std::move(logger)](proxy::LogLevel level, std::string_view msg,
                                      const std::vector<proxy::LogAttr>& attrs) {
    logging::Level l = logging::Level::kInfo;
    switch (level) {
      case proxy::LogLevel::kDebug:
        l = logging::Level::kDebug;
        break;
      case proxy::LogLevel::kInfo:
        l = logging::Level::kInfo;
        break;
      case proxy::LogLevel::kWarn:
        l = logging::Level::kWarn;
        break;
      case proxy::LogLevel::kError:
        l = logging::Level::kError;
        break;
    }
    if (!logger->Enabled(l)) return;
    std::vector<logging::Attr> out;
    out.reserve(attrs.size());
    for (const auto& a : attrs) out.emplace_back(a.key, a.value);
    logger->Log(l, msg, out);
  };
}

class Controller final : public ProxyController {
 public:
  Controller(Runtime& runtime, ProxyControllerOptions options)
      : rt_(runtime), opts_(std::move(options)), spool_(std::make_shared<SessionSpool>(runtime)) {
    if (!opts_.trust) {
      opts_.trust = [root = opts_.trust_root](const certs::AuthorityPtr& authority) {
        return std::make_unique<SystemTrust>(authority, root);
      };
    }
    if (!opts_.addresses) opts_.addresses = SystemAddresses;
  }

  ~Controller() override {
    // The server's threads call into the runtime: end them before anything else goes.
    std::shared_ptr<proxy::Server> server = Current();
    if (server) (void)server->Stop(base::Context::Background());
  }

  base::Status Start(const base::Context& ctx) override {
    std::lock_guard lifecycle(lifecycle_);
    return StartLocked(ctx);
  }

  base::Status Stop(const base::Context& ctx) override {
    std::lock_guard lifecycle(lifecycle_);
    return StopLocked(ctx);
  }

  bool Running() const override {
    std::shared_ptr<proxy::Server> server = Current();
    return server && server->IsRunning();
  }

  ProxyState State() const override {
    ProxyState s = StoppedProxyState(rt_);
    s.devices = devices_.List();
    if (std::shared_ptr<proxy::Server> server = Current()) {
      s.running = server->IsRunning();
      s.address = server->Address();
      s.started_at = server->StartedAt();
    }
    return s;
  }

  base::Status ApplySettings(const config::Proxy& proxy) override {
    std::lock_guard lifecycle(lifecycle_);
    std::shared_ptr<proxy::Server> server = Current();
    if (!server || !server->IsRunning()) return base::Ok();
    if (server->Address() == ListenAddress(proxy)) return base::Ok();
    {
      auto [ctx, cancel] =
          base::Context::WithTimeout(base::Context::Background(), kRestartStopLimit);
      base::Status stopped = StopLocked(ctx);
      cancel();
      VT_RETURN_IF_ERROR(stopped);
    }
    return StartLocked(base::Context::Background());
  }

  base::Result<ProxyState> SetNetworkAccess(bool on) override {
    auto stored = rt_.Config().Update(
        [on](config::Config& c) { c.proxy.listen_address = on ? "0.0.0.0" : "127.0.0.1"; });
    if (!stored) return base::Fail(std::move(stored).error());
    if (!on) devices_.Reset();
    VT_RETURN_IF_ERROR(ApplySettings(stored->proxy));
    return State();
  }

  std::vector<NetworkAddress> NetworkAddresses() override {
    auto listed = opts_.addresses();
    if (!listed) {
      rt_.Logger()->Warn("определить сетевые адреса компьютера", {{"error", listed.error()}});
      return {};
    }
    return std::move(*listed);
  }

  base::Result<CertificateState> Certificate(const base::Context& ctx) override {
    VT_RETURN_IF_ERROR(EnsureAuthority());
    certs::AuthorityPtr authority;
    TrustStore* trust = nullptr;
    {
      // The trust check runs commands: never under the lock that starts and stops take.
      std::shared_lock lock(mu_);
      authority = authority_;
      trust = trust_.get();  // kept for the process once made
    }
    const certs::Info info = authority->Info();
    CertificateState s;
    s.exists = true;
    s.common_name = info.common_name;
    s.fingerprint = info.fingerprint;
    s.file_path = info.file_path;
    s.not_after = info.not_after;
    const certs::Trust t = trust->Check(ctx);  // the store limits its own time
    s.trusted = t.system || t.browsers;
    s.system_trusted = t.system;
    s.browser_trusted = t.browsers;
    s.manual_command = trust->ManualCommand();
    s.trust_method = "systemStore";
    return s;
  }

  base::Result<CertificateState> InstallCertificate(const base::Context& ctx) override {
    return ChangeTrust(ctx, true);
  }

  base::Result<CertificateState> UninstallCertificate(const base::Context& ctx) override {
    return ChangeTrust(ctx, false);
  }

  base::Result<std::shared_ptr<certs::Issuer>> Issuer() override {
    VT_RETURN_IF_ERROR(EnsureAuthority());
    std::shared_lock lock(mu_);
    return issuer_;
  }

 private:
  std::shared_ptr<proxy::Server> Current() const {
    std::shared_lock lock(mu_);
    return server_;
  }

  // Loads or creates the authority and its issuer once; a failure keeps nothing, so the
  // next call tries again.
  base::Status EnsureAuthority() {
    std::unique_lock lock(mu_);
    if (authority_ && issuer_) return base::Ok();
    VT_ASSIGN_OR_RETURN(certs::AuthorityPtr authority,
                        certs::LoadOrCreate(rt_.Paths().Certificates()));
    VT_ASSIGN_OR_RETURN(certs::IssuerPtr issuer, certs::NewIssuer(authority));
    authority_ = authority;
    issuer_ = std::move(issuer);
    trust_ = opts_.trust(authority_);
    rt_.Logger()->Info("корневой сертификат готов",
                       {{"fingerprint", authority_->Info().fingerprint}});
    return base::Ok();
  }

  base::Result<CertificateState> ChangeTrust(const base::Context& ctx, bool install) {
    VT_RETURN_IF_ERROR(EnsureAuthority());
    TrustStore* trust = nullptr;
    {
      std::shared_lock lock(mu_);
      trust = trust_.get();  // kept for the process once made
    }
    VT_RETURN_IF_ERROR(install ? trust->Install(ctx) : trust->Uninstall(ctx));
    rt_.Logger()->Info(install ? "корневой сертификат установлен в доверенные"
                               : "корневой сертификат удалён из доверенных");
    return Certificate(ctx);
  }

  base::Status StartLocked(const base::Context& ctx) {
    if (!rt_.Session()) return base::Fail(ErrProxyNeedsWorkspace);
    VT_RETURN_IF_ERROR(EnsureAuthority());
    const config::Proxy settings = rt_.Config().Current().proxy;
    std::shared_ptr<proxy::Server> server;
    {
      std::unique_lock lock(mu_);
      if (server_ && server_->IsRunning()) return base::Ok();
      server = std::make_shared<proxy::Server>(BuildOptions(settings));
      server_ = server;
    }
    if (auto st = server->StartContext(ctx); !st) {
      std::unique_lock lock(mu_);
      if (server_ == server) server_.reset();
      return st;
    }
    return base::Ok();
  }

  base::Status StopLocked(const base::Context& ctx) {
    rt_.Breakpoints().ReleaseAll();
    base::Status stopped = base::Ok();
    if (std::shared_ptr<proxy::Server> server = Current()) stopped = server->Stop(ctx);
    // Exchanges that paused while the server shut down.
    rt_.Breakpoints().ReleaseAll();
    return stopped;
  }

  // Called under mu_ (exclusive): the issuer and authority are present.
  proxy::Options BuildOptions(const config::Proxy& settings) {
    Runtime* rt = &rt_;
    DeviceLog* devices = &devices_;
    proxy::Options o;
    o.address = settings.listen_address;
    o.port = static_cast<int>(settings.port);
    o.issuer = issuer_;
    o.max_inline_body = settings.max_inline_body;
    o.max_stored_body = kMaxStoredBody;
    o.spool = spool_;
    o.logger = ProxyLogger(rt_.Logger());
    o.sink = [rt](domain::traffic::Exchange&& e) { rt->Accept(std::move(e)); };
    o.offer = [rt](domain::traffic::Exchange& e) { return rt->Offer(e); };
    o.intercept = [rt](std::string_view host) { return rt->Intercepts(host); };
    o.respond = [rt](std::string_view method, std::string_view host, std::string_view path) {
      return rt->Respond(method, host, path);
    };
    o.certificate = authority_->CertificateDER();
    o.on_client = [rt, devices](std::string_view host) { devices->Observe(host, rt->Now()); };
    o.capture_streams = settings.capture_web_socket;
    o.stream_sink = [rt](std::string_view id, domain::traffic::Stream s) {
      rt->AcceptStream(domain::traffic::ID(std::string(id)), s);
    };
    o.message_sink = [rt](std::string_view id, std::vector<domain::traffic::Message> m) {
      rt->AcceptMessages(domain::traffic::ID(std::string(id)), std::move(m));
    };
    o.stages = [rt](std::string_view method, std::string_view host, std::string_view path) {
      return rt->BreakpointStages(method, host, path);
    };
    o.pause = [rt](const base::Context& ctx, proxy::Paused paused,
                   std::function<void(proxy::Decision)> done) {
      rt->Breakpoints().Pause(ctx, std::move(paused), std::move(done));
    };
    if (opts_.tune) opts_.tune(o);
    return o;
  }

  Runtime& rt_;
  ProxyControllerOptions opts_;
  const std::shared_ptr<SessionSpool> spool_;

  std::mutex lifecycle_;  // start, stop and the application of settings, one at a time
  mutable std::shared_mutex mu_;
  certs::AuthorityPtr authority_;
  certs::IssuerPtr issuer_;
  std::unique_ptr<TrustStore> trust_;
  std::shared_ptr<proxy::Server> server_;  // the most recent one, running or stopped

  DeviceLog devices_;
};

}  // namespace

std::unique_ptr<ProxyController> NewProxyController(Runtime& runtime,
                                                    ProxyControllerOptions options) {
  return std::make_unique<Controller>(runtime, std::move(options));
}

std::function<std::unique_ptr<ProxyController>(Runtime&)> ProxyControllerFactory(
    ProxyControllerOptions options) {
  return [options = std::move(options)](Runtime& runtime) {
    return NewProxyController(runtime, options);
  };
}

}  // namespace vantrell::app
