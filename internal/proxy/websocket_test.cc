// WebSocket upgrades: hosts outside the capture are relayed blind (the handshake goes
// upstream without the proxy's own credentials, every byte after it unchanged, nothing
// recorded); intercepted hosts take the proxy's own handshake and their messages are recorded,
// on the absolute road and inside intercepted tunnels.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "internal/base/syserr.h"
#include "internal/proxy/proxy_testing.h"
#include "internal/proxy/server.h"
#include "internal/proxy/ws_testing.h"

namespace vantrell::proxy {
namespace {

using namespace testing;  // NOLINT

class WebSocketTest : public ::testing::Test {
 protected:
  void StartProxy(bool intercept = true, bool capture = true) {
    Options o;
    o.address = "127.0.0.1";
    o.sink = recorder.Sink();
    o.capture_streams = capture;
    o.stream_sink = [this](std::string_view id, domain::traffic::Stream s) {
      std::lock_guard lock(mu);
      streams.emplace_back(std::string(id), s);
      ++summaries;
      cv.notify_all();
    };
    o.message_sink = [this](std::string_view id, std::vector<domain::traffic::Message> batch) {
      std::lock_guard lock(mu);
      // The exchange has reached its sink before any of its messages.
      bool known = false;
      for (const auto& ex : recorder.All()) known = known || ex.id == id;
      EXPECT_TRUE(known);
      ++batches;
      for (auto& m : batch) messages.push_back(std::move(m));
      cv.notify_all();
    };
    if (!intercept) o.intercept = [](std::string_view) { return false; };
    o.issuer = proxy_ca.issuer;
    o.upstream_tls = TlsSettings{upstream_ca.authority->CertificatePEM()};
    o.resolver = MapResolver({{"localhost", "127.0.0.1"}});
    o.io_threads = 2;
    o.timeouts.websocket_close = close_wait;
    server = New(std::move(o));
    ASSERT_TRUE(server->Start().has_value());
    port = server->BoundPort();
  }
  void TearDown() override {
    if (server) {
      EXPECT_TRUE(server->Stop(base::Context::Background()).has_value());
    }
  }
  static std::string Upgrade(const std::string& url) {
    return "GET " + url +
           " HTTP/1.1\r\nHost: h\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
           "Proxy-Authorization: Basic eDp5\r\nProxy-Connection: keep-alive\r\n\r\n";
  }

  SSL_CTX* UpstreamLeaf() {
    auto leaf = upstream_ca.issuer->ForNames(std::vector<std::string>{"localhost", "127.0.0.1"});
    EXPECT_TRUE(leaf.has_value());
    leaf_ = *leaf;
    return leaf_->ServerContext();
  }
  // Waits (bounded) until the connection's summary has arrived.
  std::pair<std::string, domain::traffic::Stream> WaitSummary() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return !streams.empty(); });
    return streams.empty() ? std::pair<std::string, domain::traffic::Stream>{} : streams[0];
  }

  TestCa upstream_ca;
  TestCa proxy_ca;
  platform::certs::LeafPtr leaf_;
  Recorder recorder;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, domain::traffic::Stream>> streams;
  std::vector<domain::traffic::Message> messages;
  int batches = 0;
  std::atomic<int> summaries{0};
  std::unique_ptr<Server> server;
  int port = 0;
  std::chrono::milliseconds close_wait{5000};
};

TEST_F(WebSocketTest, UninterceptedHostIsRelayedBlindAndRecordsNothing) {
  Upstream up;
  StartProxy(/*intercept=*/false);
  RawClient c(port);
  const std::string frame("\x81\x85\x01\x02\x03\x04iaolk", 11);
  c.Send(Upgrade(up.Base() + "/ws") + frame);
  std::string head = c.ReadUntil("\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
  std::string echoed = head.substr(head.find("\r\n\r\n") + 4);
  while (echoed.size() < frame.size()) echoed += c.ReadUntil(frame.substr(echoed.size()));
  EXPECT_EQ(echoed, frame);
  c.Send("more bytes");
  EXPECT_EQ(c.ReadUntil("more bytes"), "more bytes");
  c.Close();

  ReceivedRequest got = up.Last();
  EXPECT_EQ(got.target, "/ws");
  EXPECT_EQ(got.Header("Sec-WebSocket-Key"), "dGhlIHNhbXBsZSBub25jZQ==");
  EXPECT_EQ(got.Header("Connection"), "keep-alive, Upgrade");
  EXPECT_FALSE(got.Has("Proxy-Authorization"));
  EXPECT_FALSE(got.Has("Proxy-Connection"));
  // Stopping waits for every connection to end, so a record would have arrived by then.
  ASSERT_TRUE(server->Stop(base::Context::Background()).has_value());
  EXPECT_TRUE(recorder.All().empty());
  EXPECT_EQ(summaries, 0);
}

TEST_F(WebSocketTest, UnreachableUpstreamIsRefusedWith502) {
  for (bool intercept : {false, true}) {
    StartProxy(intercept);
    RawClient c(port);
    c.Send(Upgrade("http://127.0.0.1:1/ws"));
    EXPECT_EQ(c.ReadAll(),
              "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n\r\n"
              "не удалось соединиться с сервером: " +
                  base::ErrnoText(ECONNREFUSED));
    ASSERT_TRUE(server->Stop(base::Context::Background()).has_value());
  }
  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);  // only the intercepted one
  EXPECT_EQ(list[0].state, "failed");
  ASSERT_TRUE(list[0].failure.has_value());
  EXPECT_EQ(list[0].failure->stage, "upstream");
  EXPECT_EQ(summaries, 0);
}

// The roads of a WebSocket through the proxy: an absolute-form upgrade, TLS inside an
// intercepted tunnel, and plain inside a tunnel (how browsers carry ws:// through a proxy).
enum class Road { kPlain, kTunnel, kPlainTunnel };

class WebSocketRoadTest : public WebSocketTest, public ::testing::WithParamInterface<Road> {
 protected:
  std::unique_ptr<WsClient> Connect(const WsEcho& echo) {
    std::string target = "localhost:" + std::to_string(echo.port());
    switch (GetParam()) {
      case Road::kPlain:
        return std::make_unique<WsClient>(port, target, "/chat");
      case Road::kTunnel:
        return std::make_unique<WsClient>(port, target, "/chat",
                                          proxy_ca.authority->CertificatePEM());
      case Road::kPlainTunnel:
        break;
    }
    return std::make_unique<WsClient>(port, target, "/chat", WsClient::PlainTunnel{});
  }
  // The kinds and directions of the messages recorded for `id`, in sequence order.
  std::vector<std::string> Recorded(const std::string& id) {
    std::lock_guard lock(mu);
    std::vector<const domain::traffic::Message*> mine;
    for (const auto& m : messages) {
      if (m.exchange_id == id) mine.push_back(&m);
    }
    std::sort(mine.begin(), mine.end(),
              [](const auto* a, const auto* b) { return a->sequence < b->sequence; });
    std::vector<std::string> out;
    for (const auto* m : mine) out.push_back(m->kind + " " + m->direction);
    return out;
  }
};

// 40 text messages each way, one of them too long to keep whole, then a close.
TEST_P(WebSocketRoadTest, MessagesAreRecordedNumberedAndCounted) {
  const bool tls = GetParam() == Road::kTunnel;
  WsEcho echo(tls ? UpstreamLeaf() : nullptr);
  StartProxy();
  std::unique_ptr<WsClient> client = Connect(echo);
  ASSERT_TRUE(client->ok()) << client->error().message();
  for (int i = 0; i < 39; ++i) {
    std::string text = "message " + std::to_string(i);
    ASSERT_EQ(client->Echo(text), text);
  }
  std::string big(20000, 'w');
  ASSERT_EQ(client->Echo(big), big);
  client->Close();
  auto [id, summary] = WaitSummary();
  EXPECT_EQ(summary.messages_out, 40);
  EXPECT_EQ(summary.messages_in, 40);
  EXPECT_GT(summary.bytes_out, 20000);
  EXPECT_GT(summary.bytes_in, 20000);
  EXPECT_EQ(summary.dropped, 0);

  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  const auto& ex = list[0];
  EXPECT_EQ(ex.id, id);
  EXPECT_EQ(ex.scheme, tls ? "https" : "http");
  EXPECT_EQ(ex.state, "completed");
  EXPECT_EQ(ex.StatusCode(), 101);
  EXPECT_TRUE(ex.stream.has_value());
  EXPECT_EQ(echo.Handshake().target, "/chat");

  std::lock_guard lock(mu);
  // 80 data messages and both close frames.
  ASSERT_EQ(messages.size(), 82u);
  std::set<int64_t> numbers;
  int text = 0;
  for (const auto& m : messages) {
    numbers.insert(m.sequence);
    EXPECT_EQ(m.exchange_id, id);
    if (m.kind != "text") continue;
    ++text;
    if (m.size == 20000) {
      EXPECT_TRUE(m.truncated);
      EXPECT_EQ(m.body, std::string(16384, 'w'));
    } else {
      EXPECT_EQ(m.body.rfind("message ", 0), 0u) << m.body;  // unmasked
    }
  }
  EXPECT_EQ(text, 80);
  EXPECT_EQ(numbers.size(), messages.size());
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), static_cast<int64_t>(messages.size()));
  EXPECT_GE(batches, 2);
}

// Whichever side starts the close handshake, the other side's answer reaches it before the
// connection ends, and both close frames are recorded.
TEST_P(WebSocketRoadTest, CloseHandshakePassesBothWays) {
  const bool tls = GetParam() == Road::kTunnel;
  WsEcho echo(tls ? UpstreamLeaf() : nullptr);
  StartProxy();
  struct Case {
    const char* name;
    bool client_closes;
    std::vector<std::string> recorded;
  } cases[] = {
      {"client closes", true, {"text out", "text in", "close out", "close in"}},
      {"server closes", false, {"text out", "text in", "text out", "close in", "close out"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.name);
    std::unique_ptr<WsClient> client = Connect(echo);
    ASSERT_TRUE(client->ok()) << client->error().message();
    ASSERT_EQ(client->Echo("one"), "one");
    if (k.client_closes) {
      EXPECT_TRUE(client->Close()) << client->error().message();
    } else {
      EXPECT_EQ(client->Echo("close"), "");  // the server's close ends the read
    }
    EXPECT_EQ(client->CloseCode(), 1000);
    std::pair<std::string, domain::traffic::Stream> entry;
    {
      std::unique_lock lock(mu);
      cv.wait_for(lock, 10s, [&] { return streams.size() > i; });
      ASSERT_GT(streams.size(), i);
      entry = streams[i];
    }
    const std::string id = entry.first;
    const domain::traffic::Stream summary = entry.second;
    EXPECT_EQ(summary.dropped, 0);
    // Messages reach the sink in batches on their own tasks: wait for all of them.
    {
      std::unique_lock lock(mu);
      cv.wait_for(lock, 10s, [&] {
        auto mine = std::count_if(messages.begin(), messages.end(),
                                  [&](const auto& m) { return m.exchange_id == id; });
        return static_cast<size_t>(mine) >= k.recorded.size();
      });
    }
    EXPECT_EQ(Recorded(id), k.recorded);
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, WebSocketRoadTest,
                         ::testing::Values(Road::kPlain, Road::kTunnel, Road::kPlainTunnel),
                         [](const auto& info) {
                           switch (info.param) {
                             case Road::kPlain:
                               return "Plain";
                             case Road::kTunnel:
                               return "Tunnel";
                             case Road::kPlainTunnel:
                               break;
                           }
                           return "PlainTunnel";
                         });

// A peer that never answers a close frame does not hold the relay: after the bound both
// connections are closed, and the close that did pass is recorded.
TEST_F(WebSocketTest, CloseLeftUnansweredEndsTheRelayAfterTheBound) {
  WsEcho echo;
  close_wait = 200ms;
  StartProxy();
  RawClient c(port);
  c.Send(Upgrade("http://127.0.0.1:" + std::to_string(echo.port()) + "/ws"));
  std::string head = c.ReadUntil("\r\n\r\n");
  ASSERT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
  // A masked text frame "close": the echo answers with a close frame of its own.
  std::string frame = std::string("\x81\x85\x00\x00\x00\x00", 6) + "close";
  c.Send(frame);
  std::string got = head.substr(head.find("\r\n\r\n") + 4);
  while (got.size() < 4) {
    std::string more = c.ReadUntil(std::string(1, '\x88'));
    if (more.empty()) break;
    got += more;
  }
  // The client stays silent; the proxy ends the connection (a read returns 0, not a
  // time-out).
  char b[64];
  ssize_t n = 0;
  while ((n = ::recv(c.socket().native_handle(), b, sizeof b, 0)) > 0) got.append(b, n);
  EXPECT_EQ(n, 0) << "the connection was not closed";
  EXPECT_EQ(got, std::string("\x88\x02\x03\xe8", 4));
  auto [id, summary] = WaitSummary();
  EXPECT_EQ(summary.messages_out, 1);
  std::unique_lock lock(mu);
  cv.wait_for(lock, 10s, [&] { return messages.size() >= 2; });
  ASSERT_EQ(messages.size(), 2u);
  const auto& last = messages[0].sequence == 2 ? messages[0] : messages[1];
  EXPECT_EQ(last.kind, "close");
  EXPECT_EQ(last.direction, "in");
}

TEST_F(WebSocketTest, ExtensionOfferIsRemovedOnlyWhileCapturing) {
  for (bool capture : {true, false}) {
    WsEcho echo;
    StartProxy(true, capture);
    RawClient c(port);
    std::string up = "http://127.0.0.1:" + std::to_string(echo.port()) + "/ws";
    std::string req = Upgrade(up);
    req.insert(req.size() - 2, "Sec-WebSocket-Extensions: permessage-deflate\r\n");
    c.Send(req);
    EXPECT_EQ(c.ReadUntil("\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);
    EXPECT_EQ(echo.Handshake().Has("Sec-WebSocket-Extensions"), !capture);
    c.Close();
    ASSERT_TRUE(server->Stop(base::Context::Background()).has_value());
  }
}

TEST_F(WebSocketTest, RefusedUpgradeReachesTheClientWhole) {
  Upstream up;
  StartProxy();
  RawClient c(port);
  c.Send(Upgrade(up.Base() + "/status/403"));
  EXPECT_EQ(c.ReadAll(), "HTTP/1.1 403 Whatever\r\nContent-Length: 2\r\n\r\nok");
  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].state, "completed");
  EXPECT_EQ(list[0].StatusCode(), 403);
  ASSERT_TRUE(server->Stop(base::Context::Background()).has_value());
  EXPECT_EQ(summaries, 0);
  EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace vantrell::proxy
