// Test helper: a client that opens a CONNECT tunnel through the proxy and speaks TLS inside.
#pragma once

#include <openssl/ssl.h>

#include <optional>
#include <string>
#include <string_view>

#include "internal/proxy/proxy_testing.h"

namespace vantrell::proxy::testing {

// A client that opens a tunnel and speaks TLS through it, trusting one authority.
class TunnelClient {
 public:
  TunnelClient(int proxy_port, const std::string& target, const std::string& ca_pem,
               const std::string& sni)
      : raw_(proxy_port), ctx_(asio::ssl::context::tls_client) {
    raw_.Send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    opening_ = raw_.ReadUntil("\r\n\r\n");
    if (opening_ != "HTTP/1.1 200 Connection Established\r\n\r\n") return;
    ctx_.add_certificate_authority(asio::buffer(ca_pem));
    ctx_.set_verify_mode(asio::ssl::verify_peer);
    stream_.emplace(raw_.socket(), ctx_);
    SSL_set_tlsext_host_name(stream_->native_handle(), sni.c_str());
    boost::system::error_code ec;
    stream_->handshake(asio::ssl::stream_base::client, ec);
    handshake_ok_ = !ec;
  }
  const std::string& opening() const { return opening_; }
  bool ok() const { return handshake_ok_; }
  void Send(std::string_view data) {
    boost::system::error_code ec;
    asio::write(*stream_, asio::buffer(data), ec);
  }
  // Reads until `marker` or the end.
  std::string ReadUntil(std::string_view marker) {
    char b[16384];
    while (buf_.find(marker) == std::string::npos) {
      boost::system::error_code ec;
      size_t n = stream_->read_some(asio::buffer(b), ec);
      if (ec) break;
      buf_.append(b, n);
    }
    std::string out = std::move(buf_);
    buf_.clear();
    return out;
  }
  // Everything until the tunnel closes; `closed` tells whether it did.
  std::string ReadAll(bool* closed = nullptr) {
    std::string out = std::move(buf_);
    buf_.clear();
    char b[16384];
    for (;;) {
      boost::system::error_code ec;
      size_t n = stream_->read_some(asio::buffer(b), ec);
      if (ec) {
        if (closed) *closed = ec != asio::error::timed_out && ec != asio::error::would_block;
        break;
      }
      out.append(b, n);
    }
    return out;
  }
  // The bytes of one read (what an earlier read left over first); empty at the end.
  std::string ReadSome() {
    if (!buf_.empty()) return std::exchange(buf_, {});
    char b[16384];
    boost::system::error_code ec;
    size_t n = stream_->read_some(asio::buffer(b), ec);
    return ec ? std::string() : std::string(b, n);
  }
  X509* PeerCertificate() { return SSL_get0_peer_certificate(stream_->native_handle()); }

 private:
  RawClient raw_;
  asio::ssl::context ctx_;
  std::optional<asio::ssl::stream<tcp::socket&>> stream_;
  std::string opening_;
  bool handshake_ok_ = false;
  std::string buf_;
};

}  // namespace vantrell::proxy::testing
