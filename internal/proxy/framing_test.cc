// Request framing on the proxy's roads: the table of hostile requests sent on the listener
// and inside an intercepted tunnel over real sockets and real TLS, none of which may reach
// the upstream.
#include "internal/proxy/framing.h"

#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/platform/httpserve/framing_cases.h"
#include "internal/proxy/body_source.h"
#include "internal/proxy/memory_stream.h"
#include "internal/proxy/proxy_testing.h"
#include "internal/proxy/server.h"
#include "internal/proxy/tunnel_testing.h"

namespace vantrell::proxy {
namespace {

using namespace testing;  // NOLINT
using platform::httpserve::testing::HostileCases;

class FramingRoadTest : public ProxyFixture {
 protected:
  void SetUp() override {
    auto leaf = upstream_ca.issuer->ForNames(std::vector<std::string>{"localhost"});
    ASSERT_TRUE(leaf.has_value());
    leaf_ = *leaf;
    up = std::make_unique<Upstream>(leaf_->ServerContext());
    plain = std::make_unique<Upstream>();
    Options o;
    o.address = "127.0.0.1";
    o.issuer = proxy_ca.issuer;
    o.upstream_tls = TlsSettings{upstream_ca.authority->CertificatePEM()};
    o.resolver = MapResolver({{"localhost", "127.0.0.1"}});
    o.io_threads = 2;
    StartProxy(std::move(o));
  }
  std::string TunnelTarget() const { return "localhost:" + std::to_string(up->port()); }
  std::string PlainTarget() const { return "127.0.0.1:" + std::to_string(plain->port()); }

  TestCa upstream_ca;
  TestCa proxy_ca;
  platform::certs::LeafPtr leaf_;
  std::unique_ptr<Upstream> up;
  std::unique_ptr<Upstream> plain;
};

TEST_F(FramingRoadTest, HostileFramingIsRefusedOnTheListener) {
  for (const auto& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    std::string line_end = c.name == "bare_lf" ? "\n" : "\r\n";
    client.Send("POST http://" + PlainTarget() + "/echo HTTP/1.1" + line_end +
                "Host: " + PlainTarget() + line_end + c.head + line_end + c.body);
    std::string got = client.ReadAll();
    std::string want = "HTTP/1.1 " + std::to_string(c.status) + " ";
    EXPECT_EQ(got.rfind(want, 0), 0u) << got.substr(0, 200);
    EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got.substr(0, 200);
  }
  EXPECT_TRUE(plain->Requests().empty());
}

TEST_F(FramingRoadTest, HostileFramingIsRefusedInsideATunnel) {
  for (const auto& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    TunnelClient client(port, TunnelTarget(), proxy_ca.authority->CertificatePEM(), "localhost");
    ASSERT_TRUE(client.ok());
    std::string line_end = c.name == "bare_lf" ? "\n" : "\r\n";
    client.Send("POST /echo HTTP/1.1" + line_end + "Host: " + TunnelTarget() + line_end + c.head +
                line_end + c.body);
    bool closed = false;
    std::string got = client.ReadAll(&closed);
    EXPECT_TRUE(closed);
    // Refused heads get their status and reason as on the listener.
    std::string want = "HTTP/1.1 " + std::to_string(c.head_level ? c.status : 400) + " ";
    EXPECT_EQ(got.rfind(want, 0), 0u) << got.substr(0, 200);
    if (c.head_level) {
      EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got.substr(0, 200);
    }
    EXPECT_NE(got.find("\r\n\r\nVantrell: "), std::string::npos) << got.substr(0, 200);
  }
  EXPECT_TRUE(up->Requests().empty());
}

TEST_F(FramingRoadTest, EqualContentLengthsAreForwardedAsOne) {
  RawClient client(port);
  client.Send("POST http://" + PlainTarget() + "/echo HTTP/1.1\r\nHost: " + PlainTarget() +
              "\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello");
  std::string got = client.ReadResponse();
  EXPECT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u) << got;
  ReceivedRequest r = plain->Last();
  EXPECT_EQ(r.body, "hello");
  int lengths = 0;
  for (const auto& [name, value] : r.fields) {
    if (base::AsciiEqualFold(name, "Content-Length")) {
      ++lengths;
      EXPECT_EQ(value, "5");
    }
  }
  EXPECT_EQ(lengths, 1);
}

// Reads one request head and its body through the client body reader, a few bytes at a time.
io::asio::awaitable<void> ReadRequestBody(io::ByteStream& s, io::beast::flat_buffer& buf,
                                          RequestParser& p, std::string& got, bool& ended,
                                          bool& failed) {
  HeadOutcome head = co_await ReadRequestHead(s, buf, p);
  if (head.status != 0) co_return;
  ClientBody body(s, buf, p, false, [] {});
  char chunk[3];
  for (;;) {
    auto r = co_await body.Read(io::asio::buffer(chunk));
    if (r.err) {
      failed = true;
      co_return;
    }
    if (r.eof) {
      ended = true;
      co_return;
    }
    got.append(chunk, r.n);
  }
}

// A chunked request body read through the client body reader, its bytes arriving in two
// pieces split anywhere: the body and how it ends are the same for every split, the last
// chunk and its trailer included (the parser must never see the same bytes twice after
// asking for more).
TEST(ClientBodyPieces, ChunkedBodiesEndAlikeWhereverTheirBytesAreSplit) {
  struct Case {
    std::string name;
    std::string bytes;  // head and body
    std::string body;
    bool ends;  // read to its end; else it fails when the stream ends
  } cases[] = {
      {"trailer",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n0\r\nX-T: a\r\n\r\n",
       "hello", true},
      {"no trailer",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
       "hello world", true},
      // Trailer bytes that are not a header line and never end.
      {"broken trailer",
       "POST /p HTTP/1.1\r\nJost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\nab\xaf\xaf\xafonnection: Upgrade\r\nSe\r\n",
       "", false},
  };
  for (const Case& c : cases) {
    for (size_t at = 0; at <= c.bytes.size(); ++at) {
      SCOPED_TRACE(c.name + ", split at " + std::to_string(at));
      const std::string_view all(c.bytes);
      io::asio::io_context ctx;
      MemoryStream s(ctx.get_executor(), {all.substr(0, at), all.substr(at)});
      io::beast::flat_buffer buf(kMaxReadBuffer);
      RequestParser p;
      std::string got;
      bool ended = false;
      bool failed = false;
      io::asio::co_spawn(ctx, ReadRequestBody(s, buf, p, got, ended, failed), io::asio::detached);
      ctx.run();
      EXPECT_EQ(got, c.body);
      EXPECT_EQ(ended, c.ends);
      EXPECT_EQ(failed, !c.ends);
    }
  }
}

}  // namespace
}  // namespace vantrell::proxy
