// The loopback server of upstream.h, compiled once for every test program that uses it.
#include "internal/testing/upstream.h"

namespace vantrell::testing {

Upstream::Upstream(SSL_CTX* tls, std::string address) : tls_(tls), address_(std::move(address)) {
  auto ip = asio::ip::make_address(address_);
  acceptor_.open(ip.is_v6() ? tcp::v6() : tcp::v4());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(tcp::endpoint(ip, 0));
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

Upstream::~Upstream() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();  // ends the slow answers
  boost::system::error_code ec;
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  acceptor_.close(ec);
  accept_thread_.join();
  {
    std::lock_guard lock(mu_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
}

void Upstream::AcceptLoop() {
  while (!stopping_) {
    boost::system::error_code ec;
    tcp::socket s(io_);
    acceptor_.accept(s, ec);
    if (ec) return;
    ++connections_;
    std::lock_guard lock(mu_);
    fds_.push_back(s.native_handle());
    threads_.emplace_back([this, s = std::move(s)]() mutable { Serve(std::move(s)); });
  }
}

void Upstream::Serve(tcp::socket s) {
  ServeOn(s);
  // Forget the descriptor before it closes, so that the destructor never shuts down a
  // number the system has handed to another socket since.
  std::lock_guard lock(mu_);
  std::erase(fds_, s.native_handle());
  boost::system::error_code ec;
  s.close(ec);
  ++closed_;
  cv_.notify_all();
}

void Upstream::ServeOn(tcp::socket& s) {
  if (tls_ == nullptr) {
    ServeStream(s);
    return;
  }
  SSL_CTX_up_ref(tls_);
  asio::ssl::context ctx(tls_);
  asio::ssl::stream<tcp::socket&> ss(s, ctx);
  boost::system::error_code ec;
  ss.handshake(asio::ssl::stream_base::server, ec);
  if (ec) return;
  ServeStream(ss);
}

template <class Stream>
void Upstream::WriteRaw(Stream& s, std::string_view data) {
  boost::system::error_code ec;
  asio::write(s, asio::buffer(data), ec);
}

template <class Stream>
void Upstream::ServeStream(Stream& s) {
  beast::flat_buffer buf;
  bool drop_next = false;
  for (;;) {
    http::request_parser<http::string_body> p;
    p.header_limit(2 << 20);
    p.body_limit(boost::none);
    boost::system::error_code ec;
    http::read_header(s, buf, p, ec);
    if (ec) return;
    ReceivedRequest r;
    r.method = std::string(p.get().method_string());
    r.target = std::string(p.get().target());
    for (const auto& f : p.get()) {
      r.fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    std::string target = r.target;
    if (drop_next) {
      Record(r);
      return;
    }
    if (target == "/reject-early") {
      Record(r);
      WriteRaw(
          s,
          "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbig!");
      std::this_thread::sleep_for(200ms);
      return;
    }
    if (!p.is_done()) http::read(s, buf, p, ec);
    if (ec) return;
    r.body = p.get().body();
    Record(r);
    std::string head_line = r.method + " " + r.target;
    if (target == "/echo" || target.rfind("/echo?", 0) == 0) {
      std::string body = head_line + "\n";
      for (const auto& [n, v] : r.fields) body += n + ": " + v + "\n";
      body += "\n" + r.body;
      Reply(s, 200, body, "Content-Type: text/plain\r\n");
    } else if (target.rfind("/hop/", 0) == 0) {
      int n = std::stoi(target.substr(5));
      if (n <= 0) {
        Reply(s, 200, "done", "");
      } else {
        Reply(s, 302, "", "Location: /hop/" + std::to_string(n - 1) + "\r\n");
      }
    } else if (target == "/found") {
      Reply(s, 302, "moved", "Location: /hello\r\n");
    } else if (target.rfind("/goto?", 0) == 0) {
      std::string to;
      std::string_view q = std::string_view(target).substr(6);
      for (size_t i = 0; i < q.size(); ++i) {
        if (q[i] == '%' && i + 2 < q.size()) {
          to.push_back(static_cast<char>(std::stoi(std::string(q.substr(i + 1, 2)), nullptr, 16)));
          i += 2;
        } else {
          to.push_back(q[i]);
        }
      }
      if (!to.empty() && to.back() == '=') to.pop_back();
      Reply(s, 307, "", "Location: " + to + "\r\n");
    } else if (target == "/to-ftp") {
      Reply(s, 302, "", "Location: ftp://h/\r\n");
    } else if (target == "/stall") {
      WriteRaw(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello");
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_.load(); });
      return;
    } else if (target == "/endless-head") {
      WriteRaw(s, "HTTP/1.1 200 OK\r\n");
      std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
      std::string block;
      for (int i = 0; i < 64; ++i) block += line;
      for (;;) {
        boost::system::error_code wec;
        asio::write(s, asio::buffer(block), wec);
        if (wec || stopping_) return;
      }
    } else if (target == "/hello") {
      Reply(s, 200, "hello", "");
    } else if (target.rfind("/hold/", 0) == 0) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return released_ || stopping_.load(); });
      if (stopping_) return;
      lock.unlock();
      std::string code = target.substr(6);
      WriteRaw(s, "HTTP/1.1 " + code + " Whatever\r\nContent-Length: 2\r\n\r\nok");
    } else if (target.rfind("/status/", 0) == 0) {
      std::string code = target.substr(8);
      WriteRaw(s, "HTTP/1.1 " + code + " Whatever\r\nContent-Length: 2\r\n\r\nok");
    } else if (target == "/nolen") {
      WriteRaw(s, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nno length body");
      return;
    } else if (target == "/cut") {
      WriteRaw(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello");
      return;
    } else if (target == "/interim") {
      WriteRaw(s, "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n");
      Reply(s, 200, "final", "");
    } else if (target == "/chunked") {
      WriteRaw(
          s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n2\r\nbc\r\n0\r\n\r\n");
    } else if (target == "/gzip") {
      Reply(s, 200, GzipPrivet(),
            "Content-Encoding: gzip\r\nContent-Type: text/plain; charset=utf-8\r\n");
    } else if (target.rfind("/big/", 0) == 0) {
      size_t n = std::stoull(target.substr(5));
      WriteRaw(s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n");
      std::string chunk(64 * 1024, 'x');
      while (n > 0) {
        size_t k = std::min(n, chunk.size());
        boost::system::error_code wec;
        asio::write(s, asio::buffer(chunk.data(), k), wec);
        if (wec) return;
        n -= k;
      }
    } else if (target.rfind("/slow/", 0) == 0) {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, std::chrono::milliseconds(std::stoi(target.substr(6))),
                   [this] { return stopping_.load(); });
      if (stopping_) return;
      lock.unlock();
      Reply(s, 200, "slow", "");
    } else if (target == "/dropnext") {
      Reply(s, 200, "ok", "");
      drop_next = true;
    } else if (target == "/closeidle") {
      Reply(s, 200, "ok", "");
      std::this_thread::sleep_for(30ms);
      return;
    } else if (target == "/ws") {
      WriteRaw(s,
               "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
               "Upgrade\r\n\r\n");
      if (buf.size() > 0) {
        std::string early(static_cast<const char*>(buf.data().data()), buf.size());
        WriteRaw(s, early);
      }
      char b[4096];
      for (;;) {
        boost::system::error_code rec;
        size_t n = s.read_some(asio::buffer(b), rec);
        if (rec) return;
        WriteRaw(s, std::string_view(b, n));
      }
    } else {
      Reply(s, 404, "not found", "");
    }
    if (!p.keep_alive()) return;
  }
}

template <class Stream>
void Upstream::Reply(Stream& s, int status, std::string_view body, std::string_view extra) {
  std::string reason = status == 200 ? "OK" : "X";
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" +
                    std::string(extra) + "Content-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + std::string(body);
  WriteRaw(s, out);
}

std::string Upstream::GzipPrivet() { return Gzip("привет"); }

void Upstream::Record(ReceivedRequest r) {
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(r));
  cv_.notify_all();
}

}  // namespace vantrell::testing
