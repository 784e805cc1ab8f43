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
#include <utility>
#include <vector>

#include "internal/base/process.h"
#include "internal/platform/capture/capture.h"
#include "internal/platform/certs/authority.h"
#include "internal/platform/certs/issuer.h"
#include "internal/proxy/server.h"
#include "internal/testing/file_spool.h"
#include "internal/testing/test_ca.h"
#include "internal/testing/upstream.h"

namespace vantrell::proxy::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using vantrell::testing::FileSpool;
using vantrell::testing::Gzip;
using vantrell::testing::ReceivedRequest;
using vantrell::testing::TestCa;
using vantrell::testing::Upstream;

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

// Collects what the proxy hands to its sink.
class Recorder {
 public:
  std::function<void(domain::traffic::Exchange&&)> Sink() {
    return [this](domain::traffic::Exchange&& ex) {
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
  // The bytes of one read (what an earlier read left over first); empty at the end.
  std::string ReadSome() {
    if (!pending_.empty()) return std::exchange(pending_, {});
    char b[16384];
    ssize_t n = ::recv(s_.native_handle(), b, sizeof b, 0);
    return n > 0 ? std::string(b, static_cast<size_t>(n)) : std::string();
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
  // and call everything else directly. A UTF-8 locale lets curl read host names in native
  // script.
  std::vector<std::string> argv = {
      "env",         "-u", "http_proxy", "-u", "https_proxy", "-u",
      "all_proxy",   "-u", "no_proxy",   "-u", "HTTP_PROXY",  "-u",
      "HTTPS_PROXY", "-u", "ALL_PROXY",  "-u", "NO_PROXY",    "LC_ALL=C.UTF-8",
      "curl",        "-s", "--max-time", "120"};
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
