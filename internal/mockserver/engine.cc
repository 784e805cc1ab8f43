// Listening, the first-byte split between TLS and plain HTTP, certificates chosen per
// handshake, and the engine's lifecycle.
#include "internal/mockserver/engine.h"

#include <openssl/ssl.h>

#include "internal/base/syserr.h"

namespace vantrell::mockserver {
namespace {

std::string HostOf(const asio::ip::address& raw) {
  asio::ip::address a = raw;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  }
  return a.to_string();
}

std::string JoinHostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

// Offers only "http/1.1"; a client that wants none of it is refused.
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*) {
  static const unsigned char kProto[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, outlen, kProto, sizeof kProto, in, inlen) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

// The connection of an SSL object, kept in an extra-data slot of our own (Asio keeps its
// verify callback in the application data).
int ConnIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

}  // namespace

Server::Engine::Engine(const Options& options, std::shared_ptr<platform::logging::Logger> logger)
    : options_(options),
      log_(std::move(logger)),
      ioc_(std::make_unique<asio::io_context>()),
      accept_strand_(asio::make_strand(*ioc_)) {}

Server::Engine::~Engine() {
  Shutdown(std::chrono::milliseconds(0));
  // Connections left over hold sockets of the I/O context: they go before it does (the
  // context, declared first of the I/O members, is destroyed last).
  {
    std::lock_guard lock(mu_);
    conns_.clear();
  }
  acceptor_.reset();
  tls_.reset();
}

base::Result<int> Server::Engine::Listen() {
  error_code ec;
  const bool all = options_.address == "0.0.0.0";
  asio::ip::address addr = all ? asio::ip::address(asio::ip::address_v6::any())
                               : asio::ip::make_address(options_.address, ec);
  if (ec) return base::Fail(base::Errorf("адрес {} записан неверно", options_.address));
  tcp::endpoint ep(addr, static_cast<uint16_t>(options_.port));
  tcp::acceptor a(*ioc_);
  a.open(ep.protocol(), ec);
  // "0.0.0.0" serves IPv6 too, as one dual-stack socket.
  if (!ec && all) a.set_option(asio::ip::v6_only(false), ec);
  if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    int err = ec.category() == boost::system::system_category() ? ec.value() : 0;
    return base::Fail(ListenError::Make(options_.port, err, base::Error::New(ec.message())));
  }
  int port = a.local_endpoint(ec).port();
  acceptor_.emplace(std::move(a));
  if (options_.certificates) ConfigureTls();
  return port;
}

void Server::Engine::ConfigureTls() {
  base::Result<platform::certs::ossl::SslCtxPtr> ctx = platform::certs::NewServerContext();
  if (!ctx) {
    log_->Warn("мок-сервер без HTTPS: не удалось подготовить TLS", {{"error", ctx.error()}});
    return;
  }
  SSL_CTX* raw = ctx->release();
  SSL_CTX_set_alpn_select_cb(raw, SelectAlpn, nullptr);
  SSL_CTX_set_cert_cb(raw, &Engine::ChooseCertificate, this);
  tls_.emplace(raw);
}

int Server::Engine::ChooseCertificate(SSL* ssl, void* arg) {
  auto* self = static_cast<Engine*>(arg);
  auto* conn = static_cast<Conn*>(SSL_get_ex_data(ssl, ConnIndex()));
  std::vector<std::string> names;
  const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  if (sni != nullptr && *sni != '\0') {
    names.emplace_back(sni);
  } else {
    names.push_back(conn != nullptr && !conn->local_host.empty() ? conn->local_host
                                                                 : std::string("127.0.0.1"));
    names.insert(names.end(), self->options_.local_names.begin(), self->options_.local_names.end());
  }
  base::Result<platform::certs::LeafPtr> leaf = self->options_.certificates(names);
  if (!leaf) {
    self->log_->Debug("мок-сервер: нет сертификата для рукопожатия", {{"error", leaf.error()}});
    return 0;
  }
  return platform::certs::UseLeaf(ssl, **leaf) ? 1 : 0;
}

void Server::Engine::Run() {
  alive_ = true;
  {
    std::lock_guard lock(mu_);
    accepting_ = true;
  }
  asio::co_spawn(accept_strand_, AcceptLoop(), asio::detached);
  size_t n = std::max<size_t>(1, options_.limits.threads);
  for (size_t i = 0; i < n; ++i) threads_.emplace_back([this] { ioc_->run(); });
}

asio::awaitable<void> Server::Engine::AcceptLoop() {
  auto delay = std::chrono::milliseconds(5);
  for (;;) {
    auto strand = asio::make_strand(*ioc_);
    auto [ec, sock] = co_await acceptor_->async_accept(strand, kUse);
    if (ec) {
      if (stopping_ || ec == asio::error::operation_aborted || !acceptor_->is_open()) break;
      if (ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument) {
        log_->Error("мок-сервер остановлен с ошибкой", {{"error", ec.message()}});
        alive_ = false;
        break;
      }
      // A temporary failure (too many open files, say): wait, doubling up to a second.
      asio::steady_timer t(accept_strand_, delay);
      auto [wec] = co_await t.async_wait(kUse);
      (void)wec;
      delay = std::min<std::chrono::milliseconds>(delay * 2, std::chrono::seconds(1));
      continue;
    }
    delay = std::chrono::milliseconds(5);
    error_code rec;
    tcp::endpoint peer = sock.remote_endpoint(rec);
    tcp::endpoint local = sock.local_endpoint(rec);
    sock.set_option(tcp::no_delay(true), rec);
    auto c = std::make_shared<Conn>(tcp::socket(std::move(sock)));
    c->client = HostOf(peer.address());
    c->local_host = HostOf(local.address());
    c->local_address = JoinHostPort(c->local_host, local.port());
    Register(c);
    asio::co_spawn(strand, Serve(c), asio::detached);
  }
  std::lock_guard lock(mu_);
  accepting_ = false;
  cv_.notify_all();
}

asio::awaitable<void> Server::Engine::Serve(std::shared_ptr<Conn> c) {
  struct Unreg {
    Engine* e;
    const Conn* c;
    ~Unreg() { e->Unregister(c); }
  } unreg{this, c.get()};
  // Shutdown closes the socket in use through `live`; it must never outlive its stream.
  struct Live {
    Conn* c;
    ~Live() { c->live = nullptr; }
  };
  PlainStream stream(std::move(c->socket));
  c->live = &stream.socket();
  Live plain_live{c.get()};
  beast::flat_buffer buf;
  // The first byte decides; a client that sends nothing in time is closed without a word.
  stream.expires_after(options_.limits.first_byte);
  auto [ec, n] = co_await stream.async_read_some(buf.prepare(4096), kUse);
  if (ec || n == 0 || stopping_) co_return;
  buf.commit(n);
  const auto first = *static_cast<const unsigned char*>(buf.data().data());
  if (first != 0x16) {
    co_await ServeHttp(c, stream, buf);
    co_return;
  }
  if (!tls_) co_return;
  TlsStream tls(std::move(stream), *tls_);
  c->live = &tls.next_layer().socket();
  Live tls_live{c.get()};
  c->secure = true;
  SSL_set_ex_data(tls.native_handle(), ConnIndex(), c.get());
  tls.next_layer().expires_after(options_.limits.header_read);
  auto [hec, used] = co_await tls.async_handshake(ssl::stream_base::server, buf.data(), kUse);
  if (hec) {
    log_->Debug("мок-сервер: рукопожатие TLS не удалось",
                {{"client", c->client}, {"error", hec.message()}});
    co_return;
  }
  buf.consume(used);
  co_await ServeHttp(c, tls, buf);
}

void Server::Engine::Register(const std::shared_ptr<Conn>& c) {
  std::lock_guard lock(mu_);
  conns_.emplace(c.get(), c);
}

void Server::Engine::Unregister(const Conn* c) {
  std::lock_guard lock(mu_);
  conns_.erase(c);
  cv_.notify_all();
}

void Server::Engine::Shutdown(std::chrono::milliseconds grace) {
  if (threads_.empty()) return;
  stopping_ = true;
  asio::post(accept_strand_, [this] {
    error_code ec;
    acceptor_->close(ec);
  });
  auto close_where = [this](bool idle_only) {
    std::lock_guard lock(mu_);
    for (auto& [key, c] : conns_) {
      if (idle_only && c->busy) continue;
      std::shared_ptr<Conn> conn = c;
      asio::post(conn->socket.get_executor(), [conn] {
        error_code ec;
        tcp::socket* s = conn->live != nullptr ? conn->live : &conn->socket;
        s->shutdown(tcp::socket::shutdown_both, ec);
        s->close(ec);
      });
    }
  };
  // Idle connections go at once; running requests get the grace to finish (each closes its
  // connection after its answer).
  close_where(true);
  {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, grace, [this] { return conns_.empty() && !accepting_; });
  }
  close_where(false);
  {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(2), [this] { return conns_.empty() && !accepting_; });
  }
  ioc_->stop();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  alive_ = false;
}

}  // namespace vantrell::mockserver
