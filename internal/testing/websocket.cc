#include "internal/testing/websocket.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vantrell::testing {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
}  // namespace

struct WsEcho::Impl {
  explicit Impl(SSL_CTX* tls) : tls(tls) {
    acceptor.open(tcp::v4());
    acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    thread = std::thread([this] { AcceptLoop(); });
  }
  ~Impl() {
    boost::system::error_code ec;
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    acceptor.close(ec);
    thread.join();
    {
      std::lock_guard lock(mu);
      for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : conns) t.join();
  }

  void AcceptLoop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s(io);
      acceptor.accept(s, ec);
      if (ec) return;
      std::lock_guard lock(mu);
      fds.push_back(s.native_handle());
      conns.emplace_back([this, s = std::move(s)]() mutable {
        if (tls == nullptr) {
          Serve(s);
        } else {
          SSL_CTX_up_ref(tls);
          asio::ssl::context ctx(tls);
          asio::ssl::stream<tcp::socket&> ss(s, ctx);
          boost::system::error_code hec;
          ss.handshake(asio::ssl::stream_base::server, hec);
          if (!hec) Serve(ss);
        }
        std::lock_guard l(mu);
        std::erase(fds, s.native_handle());
      });
    }
  }

  template <class Stream>
  void Serve(Stream& s) {
    beast::flat_buffer buf;
    http::request<http::empty_body> req;
    boost::system::error_code ec;
    http::read(s, buf, req, ec);
    if (ec) return;
    ReceivedRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    for (const auto& f : req) r.fields.emplace_back(f.name_string(), f.value());
    {
      std::lock_guard lock(mu);
      handshakes.push_back(std::move(r));
      cv.notify_all();
    }
    websocket::stream<Stream&> ws(s);
    ws.read_message_max(1 << 20);
    ws.accept(req, ec);
    if (ec) return;
    for (;;) {
      beast::flat_buffer msg;
      ws.read(msg, ec);
      if (ec) return;
      if (ws.got_text() && beast::buffers_to_string(msg.data()) == "close") {
        ws.close(websocket::close_code::normal, ec);
        return;
      }
      ws.text(ws.got_text());
      ws.write(msg.data(), ec);
      if (ec) return;
    }
  }

  SSL_CTX* tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  int port = 0;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> fds;
  std::vector<std::thread> conns;
  std::vector<ReceivedRequest> handshakes;
};

WsEcho::WsEcho(SSL_CTX* tls) : impl_(std::make_unique<Impl>(tls)) {}
WsEcho::~WsEcho() = default;
int WsEcho::port() const { return impl_->port; }

ReceivedRequest WsEcho::Handshake(size_t n) {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait_for(lock, 10s, [&] { return impl_->handshakes.size() >= n; });
  return impl_->handshakes.size() >= n ? impl_->handshakes[n - 1] : ReceivedRequest{};
}

struct WsClient::Impl {
  explicit Impl(int proxy_port) : socket(io), ctx(asio::ssl::context::tls_client) {
    socket.connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(proxy_port)), ec);
    timeval tv{10, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  // A tunnel through the proxy, or `ec` set.
  bool Tunnel(const std::string& host_port) {
    if (ec) return false;
    if (OpenTunnel(host_port)) return true;
    if (!ec) ec = asio::error::connection_refused;
    return false;
  }
  // The tunnel's answer, read byte by byte so nothing of the TLS handshake is taken with it.
  bool OpenTunnel(const std::string& host_port) {
    std::string ask = "CONNECT " + host_port + " HTTP/1.1\r\nHost: " + host_port + "\r\n\r\n";
    asio::write(socket, asio::buffer(ask), ec);
    if (ec) return false;
    std::string head;
    char c;
    while (head.size() < 4096 && !head.ends_with("\r\n\r\n")) {
      if (::recv(socket.native_handle(), &c, 1, 0) != 1) break;
      head.push_back(c);
    }
    return head == "HTTP/1.1 200 Connection Established\r\n\r\n";
  }

  template <class F>
  void With(F f) {
    if (plain) f(*plain);
    if (tls) f(*tls);
  }

  asio::io_context io;
  tcp::socket socket;
  asio::ssl::context ctx;
  std::optional<websocket::stream<tcp::socket&>> plain;
  std::optional<websocket::stream<asio::ssl::stream<tcp::socket&>>> tls;
  Response res;
  boost::system::error_code ec;
};

WsClient::WsClient(int proxy_port, const std::string& host_port, const std::string& path)
    : impl_(std::make_unique<Impl>(proxy_port)) {
  if (impl_->ec) return;
  auto& ws = impl_->plain.emplace(impl_->socket);
  ws.handshake(impl_->res, host_port, "http://" + host_port + path, impl_->ec);
}

WsClient::WsClient(int proxy_port, const std::string& host_port, const std::string& path,
                   const std::string& ca_pem)
    : impl_(std::make_unique<Impl>(proxy_port)) {
  Impl& c = *impl_;
  if (!c.Tunnel(host_port)) return;
  c.ctx.add_certificate_authority(asio::buffer(ca_pem));
  c.ctx.set_verify_mode(asio::ssl::verify_peer);
  auto& ws = c.tls.emplace(c.socket, c.ctx);
  std::string host = host_port.substr(0, host_port.rfind(':'));
  SSL_set_tlsext_host_name(ws.next_layer().native_handle(), host.c_str());
  ws.next_layer().handshake(asio::ssl::stream_base::client, c.ec);
  if (c.ec) return;
  ws.handshake(c.res, host_port, path, c.ec);
}

WsClient::WsClient(int proxy_port, const std::string& host_port, const std::string& path,
                   PlainTunnel)
    : impl_(std::make_unique<Impl>(proxy_port)) {
  Impl& c = *impl_;
  if (!c.Tunnel(host_port)) return;
  auto& ws = c.plain.emplace(c.socket);
  ws.handshake(c.res, host_port, path, c.ec);
}

WsClient::~WsClient() = default;
bool WsClient::ok() const { return !impl_->ec; }
const boost::system::error_code& WsClient::error() const { return impl_->ec; }
const WsClient::Response& WsClient::response() const { return impl_->res; }

std::string WsClient::Echo(const std::string& text) {
  beast::flat_buffer buf;
  impl_->With([&](auto& ws) {
    ws.text(true);
    ws.write(asio::buffer(text), impl_->ec);
    if (!impl_->ec) ws.read(buf, impl_->ec);
  });
  return beast::buffers_to_string(buf.data());
}

bool WsClient::Close() {
  impl_->With([&](auto& ws) { ws.close(websocket::close_code::normal, impl_->ec); });
  return !impl_->ec;
}

int WsClient::CloseCode() const {
  int code = 0;
  impl_->With([&](auto& ws) { code = ws.reason().code; });
  return code;
}

}  // namespace vantrell::testing
