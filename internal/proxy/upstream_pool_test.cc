// The upstream pool's idle connections: what arrives on one while it is idle retires it,
// a clean one is handed out and reads on from where it was, and closing the pool ends every
// pending read. The client on top: a connection that got stray bytes after its answer is
// never used for the next request.
#include "internal/proxy/upstream_pool.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/proxy/upstream_client.h"

namespace vantrell::proxy {
namespace {

using namespace std::chrono_literals;
namespace asio = io::asio;
using io::tcp;

// Runs `io` until `done` holds; false when it did not within the bound.
template <class F>
bool RunUntil(asio::io_context& io, F done) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    io.restart();
    io.run_one_for(20ms);
  }
  return true;
}

// Waits (bounded) until bytes or an end of file can be read from `fd`.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 10'000) == 1;
}

class PoolTest : public ::testing::Test {
 protected:
  PoolTest() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  // A pooled-to-be connection and the upstream's end of it.
  std::pair<std::unique_ptr<UpstreamConn>, tcp::socket> Pair() {
    tcp::socket ours(io_);
    ours.connect(acceptor_.local_endpoint());
    tcp::socket theirs = acceptor_.accept();
    auto c = std::make_unique<UpstreamConn>();
    c->stream = std::make_unique<io::PlainStream>(std::move(ours));
    c->key = "http://up";
    return {std::move(c), std::move(theirs)};
  }

  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  Pool pool_{90s};
};

TEST_F(PoolTest, WhatArrivesOnAnIdleConnectionRetiresIt) {
  struct Case {
    const char* name;
    void (*act)(tcp::socket&);
  };
  const Case cases[] = {
      {"the upstream closes", [](tcp::socket& s) { s.close(); }},
      {"stray bytes after a whole answer",
       [](tcp::socket& s) { asio::write(s, asio::buffer("x", 1)); }},
      {"the upstream resets",
       [](tcp::socket& s) {
         s.set_option(asio::socket_base::linger(true, 0));
         s.close();
       }},
  };
  for (const auto& c : cases) {
    auto [conn, peer] = Pair();
    pool_.Put(std::move(conn));
    ASSERT_EQ(pool_.Size(), 1u) << c.name;
    c.act(peer);
    // No request asks for it: the pending read alone notices.
    EXPECT_TRUE(RunUntil(io_, [&] { return pool_.Size() == 0; })) << c.name;
    EXPECT_EQ(pool_.Take("http://up"), nullptr) << c.name;
  }
}

TEST_F(PoolTest, ACleanConnectionIsReusedAndReadsFromWhereItWas) {
  auto [conn, peer] = Pair();
  for (int round = 0; round < 3; ++round) {
    pool_.Put(std::move(conn));
    io_.restart();
    io_.poll();  // the pending read is under way and nothing has come
    EXPECT_EQ(pool_.Take("http://other"), nullptr);
    conn = pool_.Take("http://up");
    ASSERT_NE(conn, nullptr) << round;
    EXPECT_TRUE(conn->reused);
    EXPECT_EQ(pool_.Size(), 0u);
    // The cancelled idle read took nothing of what the upstream sends next.
    asio::write(peer, asio::buffer("answer", 6));
    std::string got;
    char b[16];
    bool read = false;
    conn->stream->async_read_some(asio::buffer(b), [&](io::error_code ec, size_t n) {
      EXPECT_FALSE(ec) << ec.message();
      got.assign(b, n);
      read = true;
    });
    ASSERT_TRUE(RunUntil(io_, [&] { return read; }));
    EXPECT_EQ(got, "answer") << round;
    conn->reused = false;
  }
}

TEST_F(PoolTest, AConnectionAfterABodilessAnswerIsProbedWhenTaken) {
  // An upstream that sends a body after a HEAD answer sends it right behind the head; it
  // can be there before the reactor has reported it.
  auto [conn, peer] = Pair();
  int fd = conn->stream->Socket().native_handle();
  conn->probe = true;
  pool_.Put(std::move(conn));
  asio::write(peer, asio::buffer("hello", 5));
  ASSERT_TRUE(Readable(fd));
  EXPECT_EQ(pool_.Take("http://up"), nullptr);
  EXPECT_EQ(pool_.Size(), 0u);
}

TEST_F(PoolTest, ClosingEndsEveryPendingRead) {
  std::vector<tcp::socket> peers;
  for (int i = 0; i < 3; ++i) {
    auto [conn, peer] = Pair();
    pool_.Put(std::move(conn));
    peers.push_back(std::move(peer));
  }
  ASSERT_EQ(pool_.Size(), 3u);
  pool_.CloseAll(true);
  EXPECT_EQ(pool_.Size(), 0u);
  auto [late, peer] = Pair();
  pool_.Put(std::move(late));
  EXPECT_EQ(pool_.Size(), 0u);
  // With the acceptor closed too, nothing is left waiting: the context runs out of work.
  acceptor_.close();
  io_.restart();
  EXPECT_TRUE(RunUntil(io_, [&] { return io_.stopped(); }));
  // The upstream sees every connection closed.
  for (auto& p : peers) {
    char b;
    io::error_code ec;
    p.read_some(asio::buffer(&b, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);
  }
}

// TLS connections dropped while their idle reads are pending, one because its key is full
// and the rest when the pool closes: each read goes on using its stream's state after the
// socket is closed, so the stream must outlive it (AddressSanitizer sees a freed one).
TEST_F(PoolTest, DroppedTlsConnectionsOutliveTheirPendingReads) {
  asio::ssl::context tls(asio::ssl::context::tls_client);
  std::vector<tcp::socket> peers;
  for (int i = 0; i < 17; ++i) {  // one more than a key keeps
    tcp::socket ours(io_);
    ours.connect(acceptor_.local_endpoint());
    peers.push_back(acceptor_.accept());
    auto c = std::make_unique<UpstreamConn>();
    auto stream = std::make_unique<io::TlsStream>(std::move(ours), tls);
    // A client whose handshake has begun: the idle read sends its greeting and then waits
    // for the server's answer on the socket.
    SSL_set_connect_state(stream->Inner().native_handle());
    c->stream = std::move(stream);
    c->key = "https://up";
    c->tls = true;
    pool_.Put(std::move(c));
  }
  EXPECT_EQ(pool_.Size(), 16u);
  pool_.CloseAll(true);
  acceptor_.close();
  for (auto& p : peers) p.close();
  io_.restart();
  EXPECT_TRUE(RunUntil(io_, [&] { return io_.stopped(); }));
}

// A loopback upstream that answers the n-th request (over all its connections) with the
// pieces of answers[n], each written on its own (an empty piece waits for Release), and
// counts its connections.
class ScriptedUpstream {
 public:
  explicit ScriptedUpstream(std::vector<std::vector<std::string>> answers)
      : answers_(std::move(answers)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { Accept(); });
  }
  ~ScriptedUpstream() {
    ::shutdown(fd_, SHUT_RDWR);
    accepter_.join();
    {
      std::lock_guard lock(mu_);
      for (int c : conns_) ::shutdown(c, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    for (int c : conns_) ::close(c);
    ::close(fd_);
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  size_t Connections() {
    std::lock_guard lock(mu_);
    return conns_.size();
  }
  // Lets the answer waiting at an empty piece go on.
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // Waits (bounded) until `n` answers were written whole.
  bool WaitAnswered(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return answered_ >= n; });
  }

 private:
  void Accept() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mu_);
      conns_.push_back(c);
      workers_.emplace_back([this, c] { Serve(c); });
    }
  }
  void Serve(int c) {
    std::string in;
    char b[4096];
    for (;;) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(c, b, sizeof b, 0);
        if (n <= 0) return;
        in.append(b, static_cast<size_t>(n));
      }
      in.erase(0, end + 4);
      std::vector<std::string> pieces;
      {
        std::lock_guard lock(mu_);
        if (next_ >= answers_.size()) return;
        pieces = answers_[next_++];
      }
      for (const auto& p : pieces) {
        if (p.empty()) {
          std::unique_lock lock(mu_);
          cv_.wait_for(lock, 10s, [&] { return released_; });
          released_ = false;
          continue;
        }
        ::send(c, p.data(), p.size(), MSG_NOSIGNAL);
      }
      std::lock_guard lock(mu_);
      ++answered_;
      cv_.notify_all();
    }
  }

  std::vector<std::vector<std::string>> answers_;
  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> conns_;
  std::vector<std::thread> workers_;
  size_t next_ = 0;
  size_t answered_ = 0;
  bool released_ = false;
  std::thread accepter_;
};

class ClientReuseTest : public ::testing::Test {
 protected:
  ClientReuseTest() : client_(Options{}) { client_.Open(base::Context::Background(), {&io_}); }
  ~ClientReuseTest() override { client_.Close(); }

  // One request through the client, its body read and the round trip finished: the status
  // and body, or the error text.
  std::string Fetch(const std::string& method, const std::string& url) {
    std::string out;
    bool done = false;
    asio::co_spawn(io_, Run(method, url, out), [&](std::exception_ptr) { done = true; });
    EXPECT_TRUE(RunUntil(io_, [&] { return done; }));
    return out;
  }

  asio::awaitable<void> Run(std::string method, std::string url, std::string& out) {
    OutRequest rq;
    rq.method = method;
    rq.url = *ParseAbsoluteTarget(url);
    rq.host = rq.url.host;
    rq.network_client = false;
    io::Interrupt in;
    auto rt = co_await client_.Send("127.0.0.1:5000", rq, in);
    if (!rt) {
      out = rt.error().Text();
      co_return;
    }
    out = std::to_string((*rt)->status) + " ";
    UpstreamBody body(**rt);
    char b[256];
    for (;;) {
      auto r = co_await body.Read(asio::buffer(b));
      if (r.err || r.eof) break;
      out.append(b, r.n);
    }
    co_await client_.Finish(std::move(*rt), true, nullptr);
  }

  asio::io_context io_{1};
  UpstreamClient client_;
};

TEST_F(ClientReuseTest, StrayBytesAfterAnAnswerKeepTheConnectionFromTheNextRequest) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  ScriptedUpstream up({
      {ok},
      {ok},  // reused: the connection was clean
      // A HEAD answered with a body, which arrives once the connection is pooled.
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "", "hello"},
      {ok},
      {ok, "", "junk"},  // bytes after a whole answer
      {ok},
  });
  EXPECT_EQ(Fetch("GET", up.Base() + "/a"), "200 ok");
  EXPECT_EQ(Fetch("GET", up.Base() + "/b"), "200 ok");
  EXPECT_EQ(up.Connections(), 1u);

  EXPECT_EQ(Fetch("HEAD", up.Base() + "/c"), "200 ");
  up.Release();
  ASSERT_TRUE(up.WaitAnswered(3));
  // Taken at once, before the reactor has had a turn: the probe finds the body.
  EXPECT_EQ(Fetch("GET", up.Base() + "/d"), "200 ok");
  EXPECT_EQ(up.Connections(), 2u);

  EXPECT_EQ(Fetch("GET", up.Base() + "/e"), "200 ok");
  up.Release();
  ASSERT_TRUE(up.WaitAnswered(5));
  io_.restart();
  io_.poll();  // the thread's reactor turn between requests
  EXPECT_EQ(Fetch("GET", up.Base() + "/f"), "200 ok");
  EXPECT_EQ(up.Connections(), 3u);
}

}  // namespace
}  // namespace vantrell::proxy
