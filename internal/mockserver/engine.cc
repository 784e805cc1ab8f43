// Listening, the first-byte split between TLS and plain HTTP, certificates chosen per
// handshake, and the engine's lifecycle.
#include "internal/mockserver/engine.h"

#include <openssl/ssl.h>

#include "internal/base/process.h"
#include "internal/base/syserr.h"
#include "internal/platform/httpserve/accept_loop.h"
#include "internal/platform/httpserve/deadline.h"
#include "internal/platform/httpserve/socket.h"

namespace vantrell::mockserver {
namespace {

using platform::httpserve::Deadline;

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
      io_(std::make_unique<platform::httpserve::IoThreads>(options.limits.threads)) {}

Server::Engine::~Engine() {
  Shutdown(std::chrono::milliseconds(0));
  // The acceptor goes before its context; the contexts take the coroutines of connections
  // left over with them, while the registry they leave is still there.
  acceptor_.reset();
  io_.reset();
  tls_.reset();
}

base::Result<int> Server::Engine::Listen() {
  error_code ec;
  const bool all = options_.address == "0.0.0.0";
  asio::ip::address addr = all ? asio::ip::address(asio::ip::address_v6::any())
                               : asio::ip::make_address(options_.address, ec);
  if (ec) return base::Fail(base::Errorf("адрес {} записан неверно", options_.address));
  tcp::endpoint ep(addr, static_cast<uint16_t>(options_.port));
  tcp::acceptor a(io_->First());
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
  conns_.SetBudget(options_.limits.connections > 0 ? options_.limits.connections
                                                   : platform::httpserve::DefaultConnectionBudget(
                                                         base::DescriptorLimitNow(), 8));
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
  running_ = true;
  io_->Run();
  asio::co_spawn(acceptor_->get_executor(), AcceptLoop(), asio::detached);
}

asio::awaitable<void> Server::Engine::AcceptLoop() {
  error_code ec = co_await platform::httpserve::AcceptLoop(
      *acceptor_, *io_, stopping_, platform::httpserve::AcceptBackoff{},
      [this](tcp::socket s) { Accepted(std::move(s)); });
  if (ec) {
    log_->Error("мок-сервер остановлен с ошибкой", {{"error", ec.message()}});
    alive_ = false;
  }
}

void Server::Engine::Accepted(tcp::socket sock) {
  error_code ec;
  // At the budget with nothing idle to close, the connection is refused at once.
  if (!conns_.Admit([](Conn& c) {
        if (!c.busy) c.Close();
      })) {
    sock.close(ec);
    return;
  }
  tcp::endpoint peer = sock.remote_endpoint(ec);
  tcp::endpoint local = sock.local_endpoint(ec);
  sock.set_option(tcp::no_delay(true), ec);
  auto c = std::make_shared<Conn>(std::move(sock));
  c->client = platform::httpserve::HostText(peer.address());
  c->local_host = platform::httpserve::HostText(local.address());
  c->local_address = platform::httpserve::JoinAddress(local);
  conns_.Add(c);
  asio::co_spawn(c->executor, Serve(c), asio::detached);
}

asio::awaitable<void> Server::Engine::Serve(std::shared_ptr<Conn> c) {
  struct Unreg {
    Engine* e;
    const Conn* c;
    ~Unreg() { e->conns_.Remove(c); }
  } unreg{this, c.get()};
  const Limits& lim = options_.limits;
  const asio::any_io_executor ex = c->executor;
  // A head, its last line's slack and one body read.
  beast::flat_buffer buf(lim.header_bytes + 4096 + 64 * 1024);
  {
    // The first byte decides; a client that sends nothing in time is closed without a word.
    Deadline first(ex, lim.first_byte, [cp = c.get()] { cp->Close(); });
    auto [ec, n] = co_await c->stream->async_read_some(buf.prepare(4096), kUse);
    if (ec || n == 0 || stopping_) co_return;
    buf.commit(n);
  }
  const auto first = *static_cast<const unsigned char*>(buf.data().data());
  if (first != 0x16) {
    co_await ServeHttp(c, buf);
    co_return;
  }
  if (!tls_) co_return;
  auto& plain = static_cast<PlainStream&>(*c->stream);
  auto tls_stream = std::make_unique<TlsStream>(std::move(plain.Inner()), *tls_);
  c->stream = std::move(tls_stream);
  auto& tls = static_cast<TlsStream&>(*c->stream);
  c->secure = true;
  SSL_set_ex_data(tls.Inner().native_handle(), ConnIndex(), c.get());
  {
    Deadline handshake(ex, lim.header_read, [cp = c.get()] { cp->Close(); });
    auto [hec, used] =
        co_await tls.Inner().async_handshake(ssl::stream_base::server, buf.data(), kUse);
    if (hec) {
      log_->Debug("мок-сервер: рукопожатие TLS не удалось",
                  {{"client", c->client}, {"error", hec.message()}});
      co_return;
    }
    buf.consume(used);
  }
  co_await ServeHttp(c, buf);
}

void Server::Engine::Shutdown(std::chrono::milliseconds grace) {
  if (!running_) return;
  running_ = false;
  stopping_ = true;
  asio::post(acceptor_->get_executor(), [this] {
    error_code ec;
    acceptor_->close(ec);
  });
  // Idle connections go at once; running requests get the grace to finish (each closes its
  // connection after its answer).
  conns_.Stop(
      [](Conn& c) {
        if (!c.busy) c.Close();
      },
      [](Conn& c) { c.Close(); }, base::Context::Background(),
      std::chrono::steady_clock::now() + grace, std::chrono::seconds(2));
  io_->Stop();
  alive_ = false;
}

}  // namespace vantrell::mockserver
