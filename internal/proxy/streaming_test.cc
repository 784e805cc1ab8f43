// Streamed and slow answers through the proxy: every piece the upstream sends reaches the
// client before the upstream sends the next one (the upstream waits for the client to have
// seen it), on the absolute-form road, in an intercepted tunnel and as plain HTTP inside
// CONNECT; request bodies stream the other way alike. The recorded exchange still holds the
// whole body.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/process.h"
#include "internal/proxy/proxy_testing.h"
#include "internal/proxy/server.h"
#include "internal/proxy/tunnel_testing.h"

namespace vantrell::proxy::streaming {
namespace {

using namespace testing;  // NOLINT
namespace ssl = asio::ssl;

constexpr auto kStepLimit = 60s;  // how long either side waits for the other's step

// Counts the steps one side has seen; the other side waits for them.
class Steps {
 public:
  void Saw(size_t n) {
    std::lock_guard lock(mu_);
    seen_ = std::max(seen_, n);
    cv_.notify_all();
  }
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kStepLimit, [&] { return seen_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t seen_ = 0;
};

// The body decoded from the bytes after the head that arrived so far (the chunks complete or
// begun); nothing before the head is complete.
std::optional<std::string> BodySoFar(const std::string& raw) {
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  std::string head = raw.substr(0, end);
  std::string rest = raw.substr(end + 4);
  if (head.find("Transfer-Encoding: chunked") == std::string::npos) return rest;
  std::string out;
  for (size_t p = 0;;) {
    size_t line = rest.find("\r\n", p);
    if (line == std::string::npos) break;
    size_t n = std::stoul(rest.substr(p, line - p), nullptr, 16);
    if (n == 0) break;
    size_t take = std::min(n, rest.size() - (line + 2));
    out += rest.substr(line + 2, take);
    if (take < n) break;
    p = line + 2 + n + 2;
    if (p > rest.size()) break;
  }
  return out;
}

// A blocking stream over a plain or a TLS socket.
struct Wire {
  std::function<bool(std::string_view)> write;
  std::function<std::string()> read_some;  // empty at the end
};

// An upstream on 127.0.0.1 that serves one connection at a time from a script: it reads the
// request head, then either writes the answer's steps, each only once the client has seen
// the one before, or reads a chunked request body step by step, saying when it has each.
class StepServer {
 public:
  explicit StepServer(SSL_CTX* tls)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    if (tls != nullptr) {
      SSL_CTX_up_ref(tls);
      tls_.emplace(tls);
    }
  }
  ~StepServer() {
    boost::system::error_code ec;
    acceptor_.close(ec);
    Join();
  }
  // Waits until the script has run.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }

  // Answers the next connection with `steps`, written one after the other; before each but
  // the first it waits until `client` has seen the one before.
  void Answer(std::vector<std::string> steps, Steps& client) {
    thread_ = std::thread([this, steps = std::move(steps), &client] {
      Serve([&](Wire& w, const std::string&) {
        for (size_t i = 0; i < steps.size(); ++i) {
          if (i > 0 && !client.WaitFor(i)) {
            stalled_at_ = static_cast<int>(i);
            return;
          }
          if (!w.write(steps[i])) return;
        }
      });
    });
  }
  // Reads the chunked body of the next request, telling `server` how many of `pieces` it has
  // seen, then answers 200 "ok".
  void Upload(std::vector<std::string> pieces, Steps& server) {
    thread_ = std::thread([this, pieces = std::move(pieces), &server] {
      Serve([&](Wire& w, const std::string& early) {
        std::string raw = "\r\n\r\n" + early;  // BodySoFar's view: a bare chunked body
        std::string want;
        size_t seen = 0;
        for (;;) {
          auto body = BodySoFar("Transfer-Encoding: chunked" + raw);
          while (seen < pieces.size() && body &&
                 body->size() >= want.size() + pieces[seen].size()) {
            want += pieces[seen++];
            server.Saw(seen);
          }
          if (seen == pieces.size() && raw.ends_with("0\r\n\r\n")) break;
          std::string more = w.read_some();
          if (more.empty()) return;
          raw += more;
        }
        received_ = BodySoFar("Transfer-Encoding: chunked" + raw).value_or("");
        w.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      });
    });
  }
  // The step at which the server gave up waiting for the client (-1: none).
  int StalledAt() const { return stalled_at_; }
  const std::string& Received() const { return received_; }

 private:
  void Serve(const std::function<void(Wire&, const std::string&)>& fn) {
    boost::system::error_code ec;
    tcp::socket s(io_);
    acceptor_.accept(s, ec);
    if (ec) return;
    timeval tv{60, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::optional<ssl::stream<tcp::socket&>> t;
    Wire w;
    if (tls_) {
      t.emplace(s, *tls_);
      t->handshake(ssl::stream_base::server, ec);
      if (ec) return;
      w.write = [&](std::string_view d) {
        boost::system::error_code e;
        asio::write(*t, asio::buffer(d), e);
        return !e;
      };
      w.read_some = [&] {
        char b[16384];
        boost::system::error_code e;
        size_t n = t->read_some(asio::buffer(b), e);
        return e ? std::string() : std::string(b, n);
      };
    } else {
      w.write = [&](std::string_view d) {
        boost::system::error_code e;
        asio::write(s, asio::buffer(d), e);
        return !e;
      };
      w.read_some = [&] {
        char b[16384];
        boost::system::error_code e;
        size_t n = s.read_some(asio::buffer(b), e);
        return e ? std::string() : std::string(b, n);
      };
    }
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      std::string more = w.read_some();
      if (more.empty()) return;
      head += more;
    }
    std::string early = head.substr(head.find("\r\n\r\n") + 4);
    fn(w, early);
    if (t) t->shutdown(ec);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::optional<ssl::context> tls_;
  std::thread thread_;
  std::atomic<int> stalled_at_{-1};
  std::string received_;
};

enum class Road { kAbsolute, kTunnel, kConnectPlain };

const char* RoadName(Road r) {
  switch (r) {
    case Road::kAbsolute:
      return "absolute-form";
    case Road::kTunnel:
      return "intercepted tunnel";
    case Road::kConnectPlain:
      return "plain inside CONNECT";
  }
  return "";
}

// The client's end of one road to the step server, through the proxy.
class RoadClient {
 public:
  RoadClient(Road road, int proxy_port, int upstream_port, const std::string& ca_pem) {
    const std::string port = std::to_string(upstream_port);
    switch (road) {
      case Road::kAbsolute:
        raw_.emplace(proxy_port);
        target_ = "http://127.0.0.1:" + port + "/stream";
        break;
      case Road::kConnectPlain: {
        raw_.emplace(proxy_port);
        raw_->Send("CONNECT 127.0.0.1:" + port + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                   "\r\n\r\n");
        opening_ = raw_->ReadUntil("\r\n\r\n");
        target_ = "/stream";
        break;
      }
      case Road::kTunnel:
        tunnel_.emplace(proxy_port, "localhost:" + port, ca_pem, "localhost");
        opening_ = tunnel_->ok() ? tunnel_->opening() : "no TLS";
        target_ = "/stream";
        break;
    }
    if (raw_) {
      timeval tv{60, 0};
      setsockopt(raw_->socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    host_ = (road == Road::kTunnel ? "localhost:" : "127.0.0.1:") + port;
  }
  // The tunnel, when there is one, opened.
  bool Ready() const {
    return !tunnel_ && opening_.empty() ? true
                                        : opening_ == "HTTP/1.1 200 Connection Established\r\n\r\n";
  }
  void Send(std::string_view data) {
    if (raw_) raw_->Send(data);
    if (tunnel_) tunnel_->Send(data);
  }
  std::string ReadSome() { return raw_ ? raw_->ReadSome() : tunnel_->ReadSome(); }
  const std::string& target() const { return target_; }
  const std::string& host() const { return host_; }

 private:
  std::optional<RawClient> raw_;
  std::optional<TunnelClient> tunnel_;
  std::string opening_;
  std::string target_;
  std::string host_;
};

class StreamingTest : public ProxyFixture {
 protected:
  StreamingTest() {
    auto leaf = upstream_ca.issuer->ForNames(std::vector<std::string>{"localhost", "127.0.0.1"});
    EXPECT_TRUE(leaf.has_value());
    leaf_ = *leaf;
  }
  void StartStreamingProxy() {
    Options o;
    o.address = "127.0.0.1";
    o.sink = recorder.Sink();
    o.issuer = proxy_ca.issuer;
    o.upstream_tls = TlsSettings{upstream_ca.authority->CertificatePEM()};
    o.resolver = MapResolver({{"localhost", "127.0.0.1"}});
    o.io_threads = 2;
    StartProxy(std::move(o));
  }
  std::string CaPem() const { return proxy_ca.authority->CertificatePEM(); }
  SSL_CTX* UpstreamTls(Road road) const {
    return road == Road::kTunnel ? leaf_->ServerContext() : nullptr;
  }

  TestCa upstream_ca;
  TestCa proxy_ca;
  platform::certs::LeafPtr leaf_;
  Recorder recorder;
};

struct StreamCase {
  std::string name;
  std::string head;  // the upstream's head without its framing line and blank line
  std::vector<std::string> pieces;
  bool chunked;
};

std::vector<StreamCase> StreamCases() {
  std::vector<std::string> events;
  for (int i = 0; i < 10; ++i) events.push_back("id: " + std::to_string(i) + "\ndata: event\n\n");
  std::vector<std::string> drip;
  for (char c = 'a'; c < 'a' + 30; ++c) drip.emplace_back(1, c);
  const std::string sse = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
  const std::string plain = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
  return {
      {"server-sent events, chunked", sse, events, true},
      {"server-sent events with a length", sse, events, false},
      {"head then a delayed body, chunked", plain, {"late"}, true},
      {"head then a delayed body with a length", plain, {"late"}, false},
      {"one-byte drip, chunked", plain, drip, true},
      {"one-byte drip with a length", plain, drip, false},
  };
}

// The upstream's writes for a case: the head alone, then each piece (the chunked body's end
// goes with its last piece).
std::vector<std::string> UpstreamSteps(const StreamCase& c) {
  size_t total = 0;
  for (const auto& p : c.pieces) total += p.size();
  std::vector<std::string> steps;
  steps.push_back(c.head +
                  (c.chunked ? "Transfer-Encoding: chunked\r\n"
                             : "Content-Length: " + std::to_string(total) + "\r\n") +
                  "\r\n");
  for (size_t i = 0; i < c.pieces.size(); ++i) {
    std::string step =
        c.chunked ? fmt::format("{:x}\r\n{}\r\n", c.pieces[i].size(), c.pieces[i]) : c.pieces[i];
    if (c.chunked && i + 1 == c.pieces.size()) step += "0\r\n\r\n";
    steps.push_back(std::move(step));
  }
  return steps;
}

TEST_F(StreamingTest, EachPieceOfAnAnswerReachesTheClientBeforeTheNextIsSent) {
  StartStreamingProxy();
  size_t recorded = 0;
  for (Road road : {Road::kAbsolute, Road::kTunnel, Road::kConnectPlain}) {
    for (const StreamCase& c : StreamCases()) {
      SCOPED_TRACE(std::string(RoadName(road)) + ": " + c.name);
      StepServer up(UpstreamTls(road));
      Steps client;
      up.Answer(UpstreamSteps(c), client);
      RoadClient rc(road, port, up.port(), CaPem());
      ASSERT_TRUE(rc.Ready());
      rc.Send("GET " + rc.target() + " HTTP/1.1\r\nHost: " + rc.host() + "\r\n\r\n");

      // Every read, with its time and what it completed: the table printed on a failure.
      const auto start = std::chrono::steady_clock::now();
      std::string table;
      std::string raw;
      std::string want;
      size_t seen = 0;  // steps the client has whole: the head, then each piece
      while (seen < c.pieces.size() + 1) {
        std::string got = rc.ReadSome();
        if (got.empty()) break;
        raw += got;
        auto body = BodySoFar(raw);
        while (body && seen < c.pieces.size() + 1 &&
               (seen == 0 || body->size() >= want.size() + c.pieces[seen - 1].size())) {
          if (seen > 0) want += c.pieces[seen - 1];
          ++seen;
          client.Saw(seen);
        }
        table += fmt::format(
            "  {:>8.3f} ms  {:>5} bytes  steps seen {}\n",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count(),
            got.size(), seen);
      }
      EXPECT_EQ(seen, c.pieces.size() + 1) << "reads at the client:\n" << table;
      EXPECT_EQ(BodySoFar(raw).value_or(""), want);
      // The server wrote every step: none waited in vain for the client to see the last.
      up.Join();
      EXPECT_EQ(up.StalledAt(), -1);
      ++recorded;
      auto list = recorder.WaitFor(recorded, 60s);
      ASSERT_EQ(list.size(), recorded);
      const auto& ex = list.back();
      EXPECT_EQ(ex.state, "completed");
      ASSERT_TRUE(ex.response.has_value());
      EXPECT_EQ(ex.response->body.inline_bytes, want);
      // A proxy that holds pieces back fails every case the same way, a minute each.
      if (HasFailure()) return;
    }
  }
}

TEST_F(StreamingTest, EachPieceOfAnUploadReachesTheUpstreamBeforeTheNextIsSent) {
  StartStreamingProxy();
  const std::vector<std::string> pieces = {"first piece\n", "s", "econd\n", "the last one\n"};
  std::string whole;
  for (const auto& p : pieces) whole += p;
  size_t recorded = 0;
  for (Road road : {Road::kAbsolute, Road::kTunnel, Road::kConnectPlain}) {
    SCOPED_TRACE(RoadName(road));
    StepServer up(UpstreamTls(road));
    Steps server;
    up.Upload(pieces, server);
    RoadClient rc(road, port, up.port(), CaPem());
    ASSERT_TRUE(rc.Ready());
    rc.Send("POST " + rc.target() + " HTTP/1.1\r\nHost: " + rc.host() +
            "\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (size_t i = 0; i < pieces.size(); ++i) {
      rc.Send(fmt::format("{:x}\r\n{}\r\n", pieces[i].size(), pieces[i]));
      EXPECT_TRUE(server.WaitFor(i + 1)) << "piece " << i << " never reached the upstream";
    }
    rc.Send("0\r\n\r\n");
    std::string raw;
    while (BodySoFar(raw).value_or("") != "ok") {
      std::string got = rc.ReadSome();
      if (got.empty()) break;
      raw += got;
    }
    EXPECT_EQ(BodySoFar(raw).value_or(""), "ok") << raw;
    up.Join();
    EXPECT_EQ(up.Received(), whole);
    ++recorded;
    auto list = recorder.WaitFor(recorded, 60s);
    ASSERT_EQ(list.size(), recorded);
    EXPECT_EQ(list.back().request.body.inline_bytes, whole);
  }
}

// A page whose EventSource asks for the next event only once it has the last one (by
// fetching /ack?N): the server writes event N+1 after that fetch, so every event reached
// the browser before the next was sent.
class EventSourceServer {
 public:
  static constexpr int kEvents = 10;
  EventSourceServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      for (;;) {
        auto s = std::make_shared<tcp::socket>(io_);
        boost::system::error_code ec;
        acceptor_.accept(*s, ec);
        if (ec || stop_) return;
        std::lock_guard lock(mu_);
        conns_.emplace_back([this, s] { Serve(*s); });
      }
    });
  }
  ~EventSourceServer() {
    stop_ = true;
    acks_.Saw(kEvents + 1);  // lets a waiting stream end
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
    std::lock_guard lock(mu_);
    for (auto& t : conns_) t.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  // Waits until the browser has acknowledged every event.
  bool WaitForAll() { return acks_.WaitFor(kEvents); }
  std::string Acks() {
    std::lock_guard lock(mu_);
    return acked_;
  }

 private:
  void Serve(tcp::socket& s) {
    boost::system::error_code ec;
    std::string head;
    char b[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      size_t n = s.read_some(asio::buffer(b), ec);
      if (ec) return;
      head.append(b, n);
    }
    std::string target = head.substr(head.find(' ') + 1);
    target = target.substr(0, target.find(' '));
    auto write = [&](std::string_view d) { asio::write(s, asio::buffer(d), ec); };
    if (target.ends_with("/page")) {
      const std::string page =
          "<!doctype html><title>events</title><script>"
          "const es = new EventSource('/events');"
          "es.onmessage = (e) => fetch('/ack?' + e.data, {cache: 'no-store'});"
          "</script>";
      write(
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
          "Content-Length: " +
          std::to_string(page.size()) + "\r\n\r\n" + page);
    } else if (target.ends_with("/events") && !streamed_.exchange(true)) {
      write(
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
          "Transfer-Encoding: chunked\r\n\r\n");
      for (int i = 0; i < kEvents && !ec; ++i) {
        if (i > 0 && !acks_.WaitFor(static_cast<size_t>(i))) break;
        const std::string event = "data: " + std::to_string(i) + "\n\n";
        write(fmt::format("{:x}\r\n{}\r\n", event.size(), event));
      }
      acks_.WaitFor(kEvents);
      write("0\r\n\r\n");
    } else if (target.find("/ack?") != std::string::npos) {
      {
        std::lock_guard lock(mu_);
        const std::string n = target.substr(target.find('?') + 1);
        acked_ += n;
        // Only an acknowledgement in order counts.
        if (n == std::to_string(next_)) acks_.Saw(static_cast<size_t>(++next_));
      }
      write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    } else {
      // A second EventSource connection, the icon: nothing more to say.
      write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    }
    s.shutdown(tcp::socket::shutdown_send, ec);
    while (!ec) s.read_some(asio::buffer(b), ec);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> streamed_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::thread> conns_;
  Steps acks_;
  std::string acked_;
  int next_ = 0;
};

TEST_F(StreamingTest, ChromiumsEventSourceGetsEachEventBeforeTheNextIsSent) {
  if (!CommandExists("chromium")) GTEST_SKIP() << "no chromium";
  StartStreamingProxy();
  EventSourceServer up;
  TempDir profile;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::thread browser([&, ctx = ctx] {
    auto r = base::Run(ctx, {"chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                             "--no-first-run", "--disable-background-networking",
                             "--disable-component-update", "--disable-sync", "--disable-extensions",
                             "--user-data-dir=" + profile.path(), "--proxy-server=" + ProxyUrl(),
                             // Loopback goes through the proxy too.
                             "--proxy-bypass-list=<-loopback>",
                             "http://127.0.0.1:" + std::to_string(up.port()) + "/page"});
    (void)r;
  });
  const bool all = up.WaitForAll();
  cancel();
  browser.join();
  EXPECT_TRUE(all) << "acknowledged: " << up.Acks();
  EXPECT_EQ(up.Acks().substr(0, 10), "0123456789");
}

}  // namespace
}  // namespace vantrell::proxy::streaming
