// A loopback HTTP/1.1 server for tests whose answers are scripted bytes: each request is read
// whole (its body by length or by chunks), recorded, and answered with exactly the bytes the
// test's function returns for it, so that a test can play a server that misbehaves.
#pragma once

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantrell::testing {

struct ScriptedRequest {
  std::string method;
  std::string target;
  std::string body;  // as decoded from its framing
};

struct ScriptedAnswer {
  std::string bytes;   // written as they are
  bool close = false;  // the connection closes after them
};

class ScriptedUpstream {
 public:
  using Answer = std::function<ScriptedAnswer(const ScriptedRequest&)>;

  // Listens on 127.0.0.1 (speaking TLS with `tls` when given) and answers with `answer`.
  explicit ScriptedUpstream(Answer answer, SSL_CTX* tls = nullptr)
      : answer_(std::move(answer)), tls_(tls) {
    namespace asio = boost::asio;
    using tcp = asio::ip::tcp;
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept_ = std::thread([this] { AcceptLoop(); });
  }
  ~ScriptedUpstream() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    boost::system::error_code ec;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    acceptor_.close(ec);
    accept_.join();
    for (auto& t : threads_) t.join();
  }
  ScriptedUpstream(const ScriptedUpstream&) = delete;
  ScriptedUpstream& operator=(const ScriptedUpstream&) = delete;

  int port() const { return port_; }
  size_t Count() {
    std::lock_guard lock(mu_);
    return requests_.size();
  }
  ScriptedRequest Last() {
    std::lock_guard lock(mu_);
    return requests_.empty() ? ScriptedRequest{} : requests_.back();
  }

 private:
  void AcceptLoop() {
    for (;;) {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket s(io_);
      acceptor_.accept(s, ec);
      std::lock_guard lock(mu_);
      if (ec || stopping_) return;
      fds_.push_back(s.native_handle());
      threads_.emplace_back([this, sock = std::move(s)]() mutable { Serve(std::move(sock)); });
    }
  }

  void Serve(boost::asio::ip::tcp::socket s) {
    namespace asio = boost::asio;
    if (tls_ == nullptr) {
      ServeOn(s);
    } else {
      SSL_CTX_up_ref(tls_);
      asio::ssl::context ctx(tls_);
      asio::ssl::stream<asio::ip::tcp::socket&> tls(s, ctx);
      boost::system::error_code ec;
      tls.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) ServeOn(tls);
    }
    // The descriptor leaves the list before it closes: its number may be reused at once.
    std::lock_guard lock(mu_);
    std::erase(fds_, s.native_handle());
  }

  template <class Stream>
  void ServeOn(Stream& s) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> p;
      p.header_limit(16 * 1024 * 1024);
      p.body_limit(boost::none);
      boost::system::error_code ec;
      try {
        http::read(s, buf, p, ec);
      } catch (const std::exception&) {
        return;
      }
      if (ec) return;
      ScriptedRequest r{std::string(p.get().method_string()), std::string(p.get().target()),
                        std::move(p.get().body())};
      {
        std::lock_guard lock(mu_);
        requests_.push_back(r);
      }
      ScriptedAnswer a = answer_(r);
      boost::asio::write(s, boost::asio::buffer(a.bytes), ec);
      if (ec || a.close) return;
    }
  }

  Answer answer_;
  SSL_CTX* tls_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  int port_ = 0;
  std::thread accept_;
  std::mutex mu_;
  bool stopping_ = false;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::vector<ScriptedRequest> requests_;
};

}  // namespace vantrell::testing
