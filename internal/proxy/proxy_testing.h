// Test support for the proxy: a local upstream HTTP(S) server, a file spool, raw socket
// clients, curl, and a recording sink. Everything talks to 127.0.0.1 only.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/process.h"
#include "internal/platform/capture/capture.h"
#include "internal/platform/certs/authority.h"
#include "internal/platform/certs/issuer.h"
#include "internal/proxy/server.h"

namespace vantrell::proxy::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vt-proxy-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Body files in a folder, like the workspace's body store.
class FileSpool : public platform::capture::Spool {
 public:
  explicit FileSpool(std::string dir) : dir_(std::move(dir)) {}
  base::Result<std::unique_ptr<platform::capture::SpoolFile>> Create(
      std::string_view name) override {
    class File : public platform::capture::SpoolFile {
     public:
      explicit File(std::string path) : out_(path, std::ios::binary) {}
      base::Status Write(std::string_view data) override {
        out_.write(data.data(), static_cast<std::streamsize>(data.size()));
        return out_ ? base::Ok() : base::Fail("write failed");
      }
      base::Status Close() override {
        out_.close();
        return base::Ok();
      }

     private:
      std::ofstream out_;
    };
    return std::make_unique<File>(dir_ + "/" + std::string(name));
  }
  void Remove(std::string_view name) override {
    std::filesystem::remove(dir_ + "/" + std::string(name));
  }

 private:
  std::string dir_;
};

// Collects what the proxy hands to its sink.
class Recorder {
 public:
  std::function<void(domain::traffic::Exchange)> Sink() {
    return [this](domain::traffic::Exchange ex) {
      std::lock_guard lock(mu_);
      list_.push_back(std::move(ex));
      cv_.notify_all();
    };
  }
  // Waits (bounded) until `n` exchanges arrived.
  std::vector<domain::traffic::Exchange> WaitFor(size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return list_.size() >= n; });
    return list_;
  }
  std::vector<domain::traffic::Exchange> All() {
    std::lock_guard lock(mu_);
    return list_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<domain::traffic::Exchange> list_;
};

// A test authority and leaves for "localhost" and 127.0.0.1.
struct TestCa {
  TempDir dir;
  platform::certs::AuthorityPtr authority;
  platform::certs::IssuerPtr issuer;
  std::string pem_path;
  TestCa() {
    auto a = platform::certs::Create(dir.path());
    EXPECT_TRUE(a.has_value()) << (a ? "" : a.error().Text());
    authority = *a;
    auto i = platform::certs::NewIssuer(authority);
    EXPECT_TRUE(i.has_value());
    issuer = *i;
    pem_path = authority->CertificatePath();
  }
};

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> fields;  // as received
  std::string body;
  std::string Header(std::string_view name) const {
    for (const auto& [n, v] : fields) {
      if (beast::iequals(n, name)) return v;
    }
    return "";
  }
  bool Has(std::string_view name) const {
    for (const auto& [n, v] : fields) {
      if (beast::iequals(n, name)) return true;
    }
    return false;
  }
};

// The local upstream. Paths:
//   /echo           200 with the received head and body as text
//   /hello          200 "hello"
//   /status/N       status N (written raw, so any number works)
//   /nolen          200 without a length, ended by closing the connection
//   /gzip           gzip of "привет" with Content-Encoding: gzip
//   /big/N          N bytes of 'x'
//   /reject-early   413 before reading the body, then close
//   /slow/MS        "slow" after MS milliseconds
//   /closeidle      200 "ok", then the connection is closed 30 ms later
//   /dropnext       200 "ok"; the next request on the connection is dropped unanswered
//   /ws             101, then every byte echoed
//   /chunked        "abc" in two chunks
//   /cut            declares 100 bytes, sends 5 and closes
//   /interim        103 Early Hints, then 200 "final"
class Upstream {
 public:
  explicit Upstream(SSL_CTX* tls = nullptr) : tls_(tls) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~Upstream() {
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
  int port() const { return port_; }
  std::string Base(std::string_view scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }
  int Connections() const { return connections_; }
  std::vector<ReceivedRequest> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Waits (bounded) until `n` requests have arrived; false when the limit passed first.
  bool WaitForRequests(size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
  }
  // Waits (bounded) until `n` connections have been closed by this side.
  bool WaitForClosed(int n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return closed_ >= n; });
  }
  ReceivedRequest Last() {
    std::lock_guard lock(mu_);
    return requests_.empty() ? ReceivedRequest{} : requests_.back();
  }

 private:
  void AcceptLoop() {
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

  void Serve(tcp::socket s) {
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
  void ServeOn(tcp::socket& s) {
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
  static void WriteRaw(Stream& s, std::string_view data) {
    boost::system::error_code ec;
    asio::write(s, asio::buffer(data), ec);
  }

  template <class Stream>
  void ServeStream(Stream& s) {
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
      } else if (target == "/hello") {
        Reply(s, 200, "hello", "");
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
            s,
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n2\r\nbc\r\n0\r\n\r\n");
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
  static void Reply(Stream& s, int status, std::string_view body, std::string_view extra) {
    std::string reason = status == 200 ? "OK" : "X";
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" +
                      std::string(extra) + "Content-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + std::string(body);
    WriteRaw(s, out);
  }

  static std::string GzipPrivet();

  void Record(ReceivedRequest r) {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(r));
    cv_.notify_all();
  }

  SSL_CTX* tls_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread accept_thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  int closed_ = 0;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::vector<ReceivedRequest> requests_;
};

// A blocking client socket to 127.0.0.1 with a read limit, for exact wire checks.
class RawClient {
 public:
  explicit RawClient(int port) : s_(io_) {
    s_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
    timeval tv{10, 0};
    setsockopt(s_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void Send(std::string_view data) { asio::write(s_, asio::buffer(data)); }
  // Everything until the peer closes (or the 10 s read limit).
  std::string ReadAll() {
    std::string out;
    char b[16384];
    for (;;) {
      ssize_t n = ::recv(s_.native_handle(), b, sizeof b, 0);
      if (n <= 0) break;
      out.append(b, static_cast<size_t>(n));
    }
    return out;
  }
  // Reads until `marker` appears (or close); returns all read so far.
  std::string ReadUntil(std::string_view marker) {
    char b[16384];
    while (pending_.find(marker) == std::string::npos) {
      ssize_t n = ::recv(s_.native_handle(), b, sizeof b, 0);
      if (n <= 0) break;
      pending_.append(b, static_cast<size_t>(n));
    }
    std::string out = std::move(pending_);
    pending_.clear();
    return out;
  }
  // Reads exactly one response whose body has a Content-Length.
  std::string ReadResponse() {
    std::string head = ReadUntil("\r\n\r\n");
    size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) return head;
    std::string rest = head.substr(end + 4);
    head.resize(end + 4);
    size_t cl = 0;
    std::string lower = head;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto p = lower.find("content-length: "); p != std::string::npos) {
      cl = std::stoul(lower.substr(p + 16));
    }
    char b[16384];
    while (rest.size() < cl) {
      ssize_t n = ::recv(s_.native_handle(), b, sizeof b, 0);
      if (n <= 0) break;
      rest.append(b, static_cast<size_t>(n));
    }
    pending_ = rest.substr(std::min(cl, rest.size()));
    return head + rest.substr(0, cl);
  }
  void Close() {
    boost::system::error_code ec;
    s_.close(ec);
  }
  tcp::socket& socket() { return s_; }

 private:
  asio::io_context io_;
  tcp::socket s_;
  std::string pending_;
};

struct CurlResult {
  int code = -1;
  std::string out;
};
inline CurlResult Curl(std::vector<std::string> args) {
  // The environment's proxy settings must not reach curl: the tests name the proxy with -x
  // and call everything else directly.
  std::vector<std::string> argv = {
      "env",      "-u",   "http_proxy", "-u",         "https_proxy", "-u", "all_proxy", "-u",
      "no_proxy", "-u",   "HTTP_PROXY", "-u",         "HTTPS_PROXY", "-u", "ALL_PROXY", "-u",
      "NO_PROXY", "curl", "-s",         "--max-time", "20"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = base::Run(base::Context::Background(), argv);
  if (!r) return {};
  return {r->exit_code, r->output};
}

inline bool CommandExists(const std::string& name) {
  auto r = base::Run(base::Context::Background(), {"sh", "-c", "command -v " + name});
  return r && r->exit_code == 0;
}

// A resolver with a fixed host map; other names are not found.
inline std::shared_ptr<Resolver> MapResolver(std::map<std::string, std::string> map) {
  std::map<std::string, Addresses> hosts;
  for (const auto& [name, ip] : map) hosts[name] = {asio::ip::make_address(ip)};
  return std::make_shared<HostMapResolver>(std::move(hosts));
}

inline std::string Gzip(std::string_view data) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::string Upstream::GzipPrivet() { return Gzip("привет"); }

// A test that starts one proxy; TearDown stops it.
class ProxyFixture : public ::testing::Test {
 protected:
  void StartProxy(Options o) {
    server = New(std::move(o));
    auto st = server->Start();
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    port = server->BoundPort();
  }
  void TearDown() override {
    if (server) {
      EXPECT_TRUE(server->Stop(base::Context::Background()).has_value());
    }
  }
  std::string ProxyUrl() const { return "http://127.0.0.1:" + std::to_string(port); }

  std::unique_ptr<Server> server;
  int port = 0;
};

}  // namespace vantrell::proxy::testing
