// Request framing on the proxy's roads: the table of hostile requests sent on the listener
// and inside an intercepted tunnel over real sockets and real TLS, none of which may reach
// the upstream.
#include "internal/proxy/framing.h"

#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/platform/httpserve/framing_cases.h"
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
    if (c.head_level) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_EQ(got.rfind("HTTP/1.1 400 ", 0), 0u) << got.substr(0, 200);
    }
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

}  // namespace
}  // namespace vantrell::proxy
