// The engine's lifecycle: start, graceful stop and the registry of live connections.
#include "internal/proxy/engine.h"

#include "internal/base/process.h"
#include "internal/platform/certs/issuer.h"
#include "internal/proxy/guard.h"
#include "internal/proxy/hostport.h"

namespace vantrell::proxy {

namespace capture = platform::capture;

Engine::Engine(Options o) : opts_(std::move(o)) {
  if (opts_.max_inline_body < 1) opts_.max_inline_body = capture::kDefaultInlineLimit;
  if (opts_.max_stored_body < opts_.max_inline_body) {
    opts_.max_stored_body = capture::kDefaultStoredLimit;
  }
  if (!opts_.stages || !opts_.pause) {
    opts_.stages = nullptr;
    opts_.pause = nullptr;
  }
  client_ = std::make_unique<UpstreamClient>(opts_);
  if (opts_.spool) spool_queue_ = std::make_unique<capture::SpoolQueue>(opts_.spool);
  if (auto ctx = platform::certs::NewServerContext()) tunnel_ctx_ = std::move(*ctx);
  upstream_ = client_.get();
}

Engine::~Engine() {
  auto st = Stop(base::Context::Background());
  (void)st;
}

std::string Engine::Address() const {
  return opts_.address.find(':') != std::string::npos
             ? fmt::format("[{}]:{}", opts_.address, opts_.port)
             : fmt::format("{}:{}", opts_.address, opts_.port);
}

int Engine::BoundPort() const {
  std::lock_guard lock(mu_);
  return bound_port_;
}

bool Engine::IsRunning() const {
  std::lock_guard lock(mu_);
  return running_;
}

base::Time Engine::StartedAt() const {
  std::lock_guard lock(mu_);
  return started_at_;
}

base::Result<tcp::endpoint> Engine::ListenEndpoint() const {
  if (opts_.port < 0 || opts_.port > 65535) {
    return base::Fail(base::Errorf("недопустимый порт {}", opts_.port));
  }
  auto port = static_cast<uint16_t>(opts_.port);
  const std::string& a = opts_.address;
  if (a.empty() || a == "0.0.0.0" || a == "::") {
    // The wildcard listens on both families where IPv6 exists.
    error_code ec;
    tcp::socket probe(asio::system_executor{});
    probe.open(tcp::v6(), ec);
    if (!ec) return tcp::endpoint(tcp::v6(), port);
    return tcp::endpoint(tcp::v4(), port);
  }
  if (auto ip = ParseIp(a)) return tcp::endpoint(*ip, port);
  auto addrs = SystemLookup(a, LookupUse::kListen);
  if (!addrs) return base::Fail(addrs.error());
  if (addrs->empty()) return base::Fail(NoSuchHost(a));
  return tcp::endpoint(addrs->front(), port);
}

base::Status Engine::Start(const base::Context& ctx) {
  std::lock_guard life(lifecycle_);
  {
    std::lock_guard lock(mu_);
    if (running_) return base::Ok();
  }
  TearDown();
  const std::string address = Address();
  auto ep = ListenEndpoint();
  if (!ep) return base::Fail(base::Wrapf(ep.error(), "занять адрес {}", address));

  // A proxied connection holds two descriptors, its client's and its upstream's.
  conns_.SetBudget(opts_.max_connections > 0 ? opts_.max_connections
                                             : platform::httpserve::DefaultConnectionBudget(
                                                   base::DescriptorLimitNow(), 4));
  int threads = opts_.io_threads;
  if (threads <= 0) {
    threads = static_cast<int>(std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
  }
  auto io = std::make_unique<platform::httpserve::IoThreads>(static_cast<size_t>(threads));
  auto acc = std::make_unique<tcp::acceptor>(io->First().get_executor());
  // The user reads the system's own reason; which socket call failed is no help to them.
  auto listen_error = [&](std::string_view /*op*/, const error_code& ec) {
    base::Error cause = base::Errorf("{}", ErrorCodeText(ec));
    return base::Wrapf(
        cause, "адрес {} занят другой программой — выберите другой порт в настройках", address);
  };
  error_code ec;
  acc->open(ep->protocol(), ec);
  if (ec) return base::Fail(listen_error("socket", ec));
  if (ep->address().is_v6() && ep->address().is_unspecified()) {
    acc->set_option(asio::ip::v6_only(false), ec);
  }
  acc->set_option(asio::socket_base::reuse_address(true), ec);
  acc->bind(*ep, ec);
  if (ec) return base::Fail(listen_error("bind", ec));
  acc->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Fail(listen_error("listen", ec));
  int bound = acc->local_endpoint(ec).port();

  auto [lifetime, cancel] = base::Context::WithCancel(base::Context::WithoutCancel(ctx));
  lifetime_ = lifetime;
  stop_lifetime_ = cancel;
  gate_ = std::make_shared<Gate>();
  stopping_ = false;
  std::vector<asio::execution_context*> contexts;
  for (auto& context : io->Contexts()) contexts.push_back(context.get());
  client_->Open(lifetime_, contexts);
  io_ = std::move(io);
  acceptor_ = std::move(acc);
  io_->Run();
  {
    std::lock_guard lock(mu_);
    running_ = true;
    started_at_ = base::Time::Now();
    bound_port_ = bound;
  }
  asio::co_spawn(acceptor_->get_executor(), AcceptLoop(), asio::detached);
  for (auto& context : io_->Contexts()) {
    asio::co_spawn(*context, SweepLoop(context.get()), asio::detached);
  }
  Log(LogLevel::kInfo, "прокси запущен", {{"address", address}});
  return base::Ok();
}

void Engine::TearDown() {
  if (!io_) return;
  io_->Stop();
  // The pooled connections go while their contexts still exist, with no thread running
  // their pending reads.
  client_->Close();
  if (gate_) {
    std::lock_guard lock(gate_->mu);
    gate_->open = false;
  }
  acceptor_.reset();
  io_.reset();
  conns_.Clear();
}

base::Status Engine::Stop(const base::Context& ctx) {
  std::lock_guard life(lifecycle_);
  if (!io_) return base::Ok();
  {
    std::lock_guard lock(mu_);
    running_ = false;
  }
  stopping_ = true;
  if (stop_lifetime_) stop_lifetime_();
  asio::post(acceptor_->get_executor(), [acc = acceptor_.get()] {
    error_code ec;
    acc->close(ec);
  });
  auto until = Clock::now() + opts_.timeouts.stop_grace;
  if (auto d = ctx.Deadline(); d && *d < until) until = *d;
  conns_.Stop([](Conn& c) { c.OnStop(); }, [](Conn& c) { c.Kill(); }, ctx, until,
              std::chrono::seconds(5));
  TearDown();
  Log(LogLevel::kInfo, "прокси остановлен");
  return base::Ok();
}

asio::awaitable<void> Engine::SweepLoop(asio::io_context* io) {
  asio::steady_timer t(*io);
  Millis period = std::max(Millis(100), std::min(Millis(10'000), opts_.timeouts.pool_idle / 2));
  while (!stopping_) {
    t.expires_after(period);
    auto [ec] = co_await t.async_wait(kUse);
    if (ec) break;
    client_->Sweep(io);
  }
}

}  // namespace vantrell::proxy
