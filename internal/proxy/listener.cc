// The listener: accepted connections, their keep-alive loop, the dispatch of each request
// (CONNECT, the setup page, WebSocket upgrades, forwarding) and the proxy's own replies.
#include <fmt/format.h>
#include <unistd.h>

#include "internal/platform/httpserve/accept_loop.h"
#include "internal/platform/httpserve/linger.h"
#include "internal/proxy/copy_buffer.h"
#include "internal/proxy/engine.h"
#include "internal/proxy/guard.h"
#include "internal/proxy/headers.h"
#include "internal/proxy/hostport.h"

namespace vantrell::proxy {

namespace {
constexpr size_t kDiscardLimit = 256 * 1024;  // a body left unread by the proxy's own replies

// Literals of known length: std::string's own overloads for a C string call strlen.
using namespace std::string_view_literals;
}  // namespace

asio::awaitable<void> Engine::AcceptLoop() {
  // A constant back-off: the proxy retries every 50 ms while accept() fails.
  const platform::httpserve::AcceptBackoff backoff{Millis(50), Millis(50)};
  error_code ec = co_await platform::httpserve::AcceptLoop(
      *acceptor_, *io_, stopping_, backoff, [this](tcp::socket s) { Accepted(std::move(s)); });
  if (ec) Log(LogLevel::kError, "прокси остановлен с ошибкой", {{"error", ErrorCodeText(ec)}});
  std::lock_guard lock(mu_);
  running_ = false;
}

void Engine::Accepted(tcp::socket sock) {
  error_code ec;
  // At the budget with nothing idle to close, the connection is refused at once.
  if (!conns_.Admit(&Conn::Evict)) {
    sock.close(ec);
    return;
  }
  auto ep = sock.remote_endpoint(ec);
  if (ec) return;
  sock.set_option(tcp::no_delay(true), ec);
  SetKeepAlive(sock, 15);
  auto c = std::make_shared<Conn>(*this, std::move(sock));
  c->client = JoinAddress(ep);
  c->client_host = Unmap(ep.address()).to_string();
  c->network = !IsLocalClient(c->client);
  conns_.Add(c);
  asio::co_spawn(c->strand, ServeConn(c), asio::detached);
}

// The listener's side of one connection's keep-alive loop.
class Engine::Listening final : public platform::httpserve::RequestHandler {
 public:
  Listening(Engine& e, std::shared_ptr<Conn> c, beast::flat_buffer& buf)
      : e_(e), c_(std::move(c)), buf_(buf) {}
  bool Ending() override { return e_.stopping_ || c_->killed; }
  void Waiting(bool waiting) override { c_->SetWaiting(waiting); }
  void Cancel() override { c_->CancelSocket(); }
  asio::awaitable<void> Refuse(const HeadOutcome& refused) override {
    co_await e_.RefuseHead(c_, refused, "http", "");
  }
  asio::awaitable<bool> Serve(RequestParser& p) override {
    bool keep = co_await e_.HandleRequest(c_, buf_, p);
    co_return keep && c_->phase != Phase::kTunnel;
  }

 private:
  Engine& e_;
  std::shared_ptr<Conn> c_;
  beast::flat_buffer& buf_;
};

asio::awaitable<void> Engine::ServeConn(std::shared_ptr<Conn> c) {
  struct Unreg {
    Engine* e;
    Conn* c;
    ~Unreg() { e->conns_.Remove(c); }
  } unreg{this, c.get()};
  beast::flat_buffer buf(kMaxReadBuffer);
  Listening listening(*this, c, buf);
  const platform::httpserve::ServeLimits limits{opts_.timeouts.idle, opts_.timeouts.read_head,
                                                kMaxHead};
  co_await platform::httpserve::ServeRequests(*c->stream, buf, limits, listening);
  if (c->linger && !c->killed && c->phase != Phase::kTunnel) co_await LingerClose(c);
  c->CloseSocket();
}

asio::awaitable<void> Engine::LingerClose(std::shared_ptr<Conn> c) {
  co_await platform::httpserve::LingerClose(*c->lowest);
}

asio::awaitable<void> Engine::Record(std::shared_ptr<Conn> c, traffic::Exchange&& exchange) {
  if (opts_.offer) {
    if (opts_.offer(exchange)) co_return;
    // The answer is with the client already; what waits is the connection's next request.
    // Room is looked for often at first and then every 20 ms, so that thousands of waiting
    // connections cost little; a recorder that cannot write at all loses the exchange after
    // the bound instead of holding traffic up.
    const auto until = std::chrono::steady_clock::now() + opts_.timeouts.record_wait;
    asio::steady_timer t(c->strand);
    auto pause = std::chrono::milliseconds(1);
    bool taken = false;
    while (!taken && !stopping_ && !c->killed) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) break;
      t.expires_after(std::min<std::chrono::steady_clock::duration>(pause, until - now));
      auto [ec] = co_await t.async_wait(kUse);
      (void)ec;
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
      taken = opts_.offer(exchange);
    }
    if (taken) co_return;
  }
  if (opts_.sink) opts_.sink(std::move(exchange));
}

Engine::Incoming Engine::MakeIncoming(RequestParser& p, Target&& url,
                                      std::string_view default_host) {
  auto& req = p.get();
  Incoming in;
  in.method = std::string(req.method_string());
  in.version = req.version();
  in.proto = ProtoText(req.version());
  std::string host_header;
  bool has_host = false;
  for (const auto& f : req) {
    std::string name = CanonicalHeaderName(f.name_string());
    if (name == "Host"sv) {
      if (!has_host) host_header = std::string(f.value());
      has_host = true;
      continue;
    }
    if (name == "Transfer-Encoding"sv) continue;
    if (name == "Content-Length"sv && p.chunked()) continue;
    in.headers[name].push_back(std::string(f.value()));
  }
  if (!url.host.empty()) {
    in.host = url.host;
  } else if (!host_header.empty()) {
    in.host = host_header;
  } else {
    in.host = std::string(default_host);
  }
  if (url.host.empty()) url.host = in.host;
  in.url = std::move(url);
  if (p.chunked()) {
    in.length = -1;
  } else if (auto cl = p.content_length(); cl && *cl > 0) {
    in.length = static_cast<int64_t>(*cl);
  }
  in.expect_continue =
      req.version() >= 11 && HasToken(FirstValue(in.headers, "Expect"), "100-continue");
  return in;
}

asio::awaitable<bool> Engine::DiscardBody(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                          RequestParser& p) {
  if (p.is_done()) co_return true;
  if (HasToken(std::string(p.get()[http::field::expect]), "100-continue")) co_return false;
  CopyBuffer scratch;
  size_t total = 0;
  while (!p.is_done()) {
    auto r = co_await ReadParsedBody(*c->stream, buf, p, asio::buffer(scratch.get(), kCopyBuffer));
    if (r.err) co_return false;
    total += r.n;
    if (total > kDiscardLimit) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> Engine::WriteOwnReply(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                            RequestParser& p, SetupReply reply) {
  bool drained = co_await DiscardBody(c, buf, p);
  auto& req = p.get();
  bool http10 = req.version() < 11;
  bool keep = drained && req.keep_alive() && !stopping_;
  std::string reason(ReasonPhrase(reply.status));
  std::string out = fmt::format("HTTP/1.{} {} {}\r\n", http10 ? 0 : 1, reply.status, reason);
  for (const auto& [name, value] : reply.headers) out += fmt::format("{}: {}\r\n", name, value);
  out += fmt::format("Content-Length: {}\r\n", reply.body.size());
  if (!keep && !http10) out += "Connection: close\r\n";
  if (keep && http10) out += "Connection: keep-alive\r\n";
  out += "\r\n";
  if (req.method() != http::verb::head) out += reply.body;
  auto [ec, n] = co_await WriteAll(*c->stream, out);
  if (!drained) c->linger = true;
  co_return keep && !ec;
}

asio::awaitable<bool> Engine::HandleRequest(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                            RequestParser& p) {
  auto& req = p.get();
  const std::string_view method = req.method_string();
  const std::string_view target = req.target();
  if (opts_.on_client) opts_.on_client(c->client_host);
  if (method == "CONNECT") {
    c->phase = Phase::kTunnel;
    co_await HandleConnect(c, buf, p);
    co_return false;
  }
  // An origin-form target asks for the proxy's own pages, as does an absolute one naming a
  // host of the setup page.
  const bool origin = target.empty() || target.front() == '/' || target == "*";
  base::Result<Target> url = origin ? ParseOriginTarget(target) : ParseAbsoluteTarget(target);
  if (!url) {
    co_await RefuseHead(c, BadTarget(p), "http", "");
    co_return false;
  }
  std::string target_host;  // the target's host name, for the checks below
  if (!origin) target_host = url->Hostname();
  if (origin || IsSetupHost(target_host)) {
    char name[256] = {};
    std::string hostname;
    if (gethostname(name, sizeof name - 1) == 0) hostname = name;
    SetupReply reply = ServeSetup(url->path, opts_.certificate, hostname);
    bool keep = co_await WriteOwnReply(c, buf, p, std::move(reply));
    co_return keep;
  }
  // A client on this machine may reach any target (`network` is fixed at accept).
  if (c->network && client_->guard().Forbidden(c->client, url->host)) {
    SetupReply reply;
    reply.status = 403;
    reply.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                     {"X-Content-Type-Options", "nosniff"}};
    reply.body = "Vantrell: " + ErrForbiddenTarget.Text() + "\n";
    bool keep = co_await WriteOwnReply(c, buf, p, std::move(reply));
    co_return keep;
  }
  bool intercepted = !opts_.intercept || opts_.intercept(target_host);
  if (IsWebSocketUpgrade(req)) {
    c->phase = Phase::kTunnel;
    if (intercepted) {
      Incoming in = MakeIncoming(p, std::move(*url), "");
      co_await StreamWebSocket(c, buf, p, std::move(in), "http");
    } else {
      co_await PassThroughStream(c, buf, p, *url);
    }
    co_return false;
  }
  std::string scheme = url->scheme == "https"sv ? "https" : "http";
  Incoming in = MakeIncoming(p, std::move(*url), "");
  ClientSide cs(c, buf);
  std::unique_ptr<ClientBody> body;
  if (in.length != 0) {
    body = std::make_unique<ClientBody>(*c->stream, buf, p, in.expect_continue,
                                        [this, &cs] { ClientBodyEnded(cs); });
    cs.body_pending = true;
    in.body = body.get();
    in.client_body = body.get();
  }
  ResponseWriter w(*c->stream, ResponseWriter::Road::kAbsolute, in.method == "HEAD"sv,
                   req.version(), req.keep_alive());
  if (!req.keep_alive() || stopping_) w.SetClose(true);
  w.WatchRequest(&p);
  ForwardResult res;
  co_await Forward(cs, in, scheme, intercepted, w, false, res);
  if (cs.watch) co_await StopWatch(cs);
  // The listener keeps a connection whose request body was read to its end.
  bool consumed = p.is_done();
  bool keep = consumed && req.keep_alive() && !w.MustClose() && !stopping_ && !c->killed &&
              !cs.interrupt.Fired();
  if (!consumed) c->linger = true;
  if (intercepted) co_await Record(c, std::move(res.exchange));
  co_return keep;
}

}  // namespace vantrell::proxy
