// WebSocket peers for tests: an echo server (plain or TLS) on 127.0.0.1 that remembers each
// handshake, and a client that reaches it through the proxy, by an absolute-form upgrade or
// inside a CONNECT tunnel. Beast's WebSocket code is compiled once, in websocket.cc.
#pragma once

#include <openssl/ssl.h>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <string>

#include "internal/testing/upstream.h"

namespace vantrell::testing {

// Echoes every message; a text message "close" is answered with a close handshake of its own
// (code 1000) instead.
class WsEcho {
 public:
  // With `tls`, each connection is TLS with that server context (the echo takes a reference).
  explicit WsEcho(SSL_CTX* tls = nullptr);
  ~WsEcho();
  WsEcho(const WsEcho&) = delete;
  WsEcho& operator=(const WsEcho&) = delete;

  int port() const;
  // Waits (bounded) for the n-th handshake and returns its request.
  ReceivedRequest Handshake(size_t n = 1);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A WebSocket client through the proxy on 127.0.0.1:`proxy_port`.
class WsClient {
 public:
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  // Plain: the upgrade names `host_port` in absolute form.
  WsClient(int proxy_port, const std::string& host_port, const std::string& path);
  // TLS inside a CONNECT tunnel to `host_port`, trusting `ca_pem` for the proxy's leaf.
  WsClient(int proxy_port, const std::string& host_port, const std::string& path,
           const std::string& ca_pem);
  // Plain inside a CONNECT tunnel to `host_port`, as browsers carry ws:// through a proxy.
  struct PlainTunnel {};
  WsClient(int proxy_port, const std::string& host_port, const std::string& path, PlainTunnel);
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  bool ok() const;
  const boost::system::error_code& error() const;
  const Response& response() const;

  // Sends one text message and reads the echo.
  std::string Echo(const std::string& text);
  // Starts the close handshake; true when the peer's close frame came back and the
  // connection ended cleanly.
  bool Close();
  // The code of the close frame received from the peer; 0 when none came.
  int CloseCode() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrell::testing
