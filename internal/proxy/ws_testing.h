// Test support for WebSocket through the proxy: a Boost.Beast echo server (plain or TLS) on
// 127.0.0.1 that remembers each handshake, and Beast clients that reach it through the proxy,
// by an absolute-form upgrade or inside a CONNECT tunnel.
#pragma once

#include <openssl/ssl.h>

#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <variant>

#include "internal/proxy/proxy_testing.h"

namespace vantrell::proxy::testing {

namespace websocket = beast::websocket;

class WsEcho {
 public:
  explicit WsEcho(SSL_CTX* tls = nullptr) : tls_(tls) {
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~WsEcho() {
    boost::system::error_code ec;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    acceptor_.close(ec);
    thread_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : conns_) t.join();
  }
  int port() const { return port_; }
  // Waits (bounded) for the n-th handshake and returns its request.
  ReceivedRequest Handshake(size_t n = 1) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return handshakes_.size() >= n; });
    return handshakes_.size() >= n ? handshakes_[n - 1] : ReceivedRequest{};
  }

 private:
  void AcceptLoop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s(io_);
      acceptor_.accept(s, ec);
      if (ec) return;
      std::lock_guard lock(mu_);
      fds_.push_back(s.native_handle());
      conns_.emplace_back([this, s = std::move(s)]() mutable {
        if (tls_ == nullptr) {
          Serve(s);
        } else {
          SSL_CTX_up_ref(tls_);
          asio::ssl::context ctx(tls_);
          asio::ssl::stream<tcp::socket&> ss(s, ctx);
          boost::system::error_code hec;
          ss.handshake(asio::ssl::stream_base::server, hec);
          if (!hec) Serve(ss);
        }
        std::lock_guard l(mu_);
        std::erase(fds_, s.native_handle());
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
      std::lock_guard lock(mu_);
      handshakes_.push_back(std::move(r));
      cv_.notify_all();
    }
    websocket::stream<Stream&> ws(s);
    ws.read_message_max(1 << 20);
    ws.accept(req, ec);
    if (ec) return;
    for (;;) {
      beast::flat_buffer msg;
      ws.read(msg, ec);
      if (ec) return;
      ws.text(ws.got_text());
      ws.write(msg.data(), ec);
      if (ec) return;
    }
  }

  SSL_CTX* tls_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> fds_;
  std::vector<std::thread> conns_;
  std::vector<ReceivedRequest> handshakes_;
};

// A WebSocket client through the proxy: plain ("ws" by an absolute-form upgrade) or inside
// an intercepted tunnel (TLS to the proxy's leaf, trusting `ca_pem`).
class WsClient {
 public:
  // Plain: the upgrade names `host_port` in absolute form.
  WsClient(int proxy_port, const std::string& host_port, const std::string& path)
      : raw_(proxy_port), ctx_(asio::ssl::context::tls_client) {
    auto& ws = plain_.emplace(raw_.socket());
    ws.handshake(res_, host_port, "http://" + host_port + path, ec_);
  }
  // TLS inside a CONNECT tunnel to `host_port`.
  WsClient(int proxy_port, const std::string& host_port, const std::string& path,
           const std::string& ca_pem)
      : raw_(proxy_port), ctx_(asio::ssl::context::tls_client) {
    raw_.Send("CONNECT " + host_port + " HTTP/1.1\r\nHost: " + host_port + "\r\n\r\n");
    if (raw_.ReadUntil("\r\n\r\n") != "HTTP/1.1 200 Connection Established\r\n\r\n") {
      ec_ = asio::error::connection_refused;
      return;
    }
    ctx_.add_certificate_authority(asio::buffer(ca_pem));
    ctx_.set_verify_mode(asio::ssl::verify_peer);
    auto& ws = tls_.emplace(raw_.socket(), ctx_);
    std::string host = host_port.substr(0, host_port.rfind(':'));
    SSL_set_tlsext_host_name(ws.next_layer().native_handle(), host.c_str());
    ws.next_layer().handshake(asio::ssl::stream_base::client, ec_);
    if (ec_) return;
    ws.handshake(res_, host_port, path, ec_);
  }
  bool ok() const { return !ec_; }
  const boost::system::error_code& error() const { return ec_; }
  const websocket::response_type& response() const { return res_; }

  // Sends one message and reads the echo.
  std::string Echo(const std::string& text) {
    beast::flat_buffer buf;
    With([&](auto& ws) {
      ws.text(true);
      ws.write(asio::buffer(text), ec_);
      if (!ec_) ws.read(buf, ec_);
    });
    return beast::buffers_to_string(buf.data());
  }
  void Close() {
    With([&](auto& ws) { ws.close(websocket::close_code::normal, ec_); });
  }

 private:
  template <class F>
  void With(F f) {
    if (plain_) f(*plain_);
    if (tls_) f(*tls_);
  }

  RawClient raw_;
  asio::ssl::context ctx_;
  std::optional<websocket::stream<tcp::socket&>> plain_;
  std::optional<websocket::stream<asio::ssl::stream<tcp::socket&>>> tls_;
  websocket::response_type res_;
  boost::system::error_code ec_;
};

}  // namespace vantrell::proxy::testing
