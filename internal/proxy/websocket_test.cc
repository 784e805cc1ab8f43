// WebSocket upgrades relayed blind: the handshake goes upstream without the proxy's own
// credentials and every byte after it passes unchanged; nothing is recorded.
#include <gtest/gtest.h>

#include "internal/proxy/proxy_testing.h"
#include "internal/proxy/server.h"

namespace vantrell::proxy {
namespace {

using namespace testing;  // NOLINT

class WebSocketTest : public ::testing::Test {
 protected:
  void StartProxy() {
    Options o;
    o.address = "127.0.0.1";
    o.sink = recorder.Sink();
    o.capture_streams = true;
    o.stream_sink = [this](std::string_view, domain::traffic::Stream) { ++summaries; };
    o.io_threads = 2;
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

  Recorder recorder;
  std::atomic<int> summaries{0};
  std::unique_ptr<Server> server;
  int port = 0;
};

TEST_F(WebSocketTest, RelaysBytesBothWaysAndRecordsNothing) {
  Upstream up;
  StartProxy();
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
  StartProxy();
  RawClient c(port);
  c.Send(Upgrade("http://127.0.0.1:1/ws"));
  EXPECT_EQ(c.ReadAll(),
            "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n"
            "не удалось соединиться с сервером: connection refused");
}

}  // namespace
}  // namespace vantrell::proxy
