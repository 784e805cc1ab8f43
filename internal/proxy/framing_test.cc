// Request framing: the head scanner and the Transfer-Encoding rules as units, then one table
// of hostile requests sent on the listener and inside an intercepted tunnel over real
// sockets and real TLS, none of which may reach the upstream.
#include "internal/proxy/framing.h"

#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/proxy/proxy_testing.h"
#include "internal/proxy/server.h"
#include "internal/proxy/tunnel_testing.h"

namespace vantrell::proxy {
namespace {

using namespace testing;  // NOLINT
using State = HeadScanner::State;

TEST(HeadScanner, FindsTheEndAndRefusesFoldsAndBareLineFeeds) {
  struct Case {
    std::string_view bytes;
    State want;
    size_t size = 0;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nrest", State::kComplete, 27},
      {"GET / HTTP/1.1\r\nHost: a\r\n", State::kMore},
      {"GET / HTTP/1.1\r\nX: 1\r\n folded\r\n\r\n", State::kObsFold},
      {"GET / HTTP/1.1\r\nX: 1\r\n\tfolded\r\n\r\n", State::kObsFold},
      {"GET / HTTP/1.1\nHost: a\n\n", State::kBareLf},
      {"GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", State::kBareLf},
      {"\r\nGET / HTTP/1.1\r\n\r\n", State::kComplete, 20},
  };
  for (const auto& c : cases) {
    HeadScanner whole;
    EXPECT_EQ(whole.Feed(c.bytes), c.want) << c.bytes;
    EXPECT_EQ(whole.HeadSize(), c.size) << c.bytes;
    HeadScanner bytewise;
    for (char ch : c.bytes) bytewise.Feed(std::string_view(&ch, 1));
    EXPECT_EQ(bytewise.state(), c.want) << c.bytes;
  }
  HeadScanner small(16);
  EXPECT_EQ(small.Feed("GET / HTTP/1.1\r\nHost: a"), State::kTooLarge);
}

TEST(RequestFraming, TransferEncodingMustEndInChunked) {
  struct Case {
    std::string_view head;
    int status;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 0},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n", 0},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n", 0},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: ,\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", 400},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
  };
  for (const auto& c : cases) {
    RequestParser p;
    boost::system::error_code ec;
    p.put(boost::asio::buffer(c.head.data(), c.head.size()), ec);
    ASSERT_FALSE(ec && ec != boost::beast::http::error::need_buffer) << c.head << ec.message();
    EXPECT_EQ(CheckRequestFraming(p.get()).status, c.status) << c.head;
  }
}

struct HostileCase {
  std::string name;
  std::string head;  // after the request line; "Host" is added
  std::string body;
  int status = 400;
  bool head_level = true;  // refused before anything goes upstream
};

std::vector<HostileCase> HostileCases() {
  const std::string endless_ext = "5;" + std::string(1536 * 1024, 'e');
  const std::string endless_trailer = "0\r\nX-T: " + std::string(1536 * 1024, 't');
  return {
      {"chunked_then_gzip", "Transfer-Encoding: chunked, gzip\r\n", "5\r\nhello\r\n0\r\n\r\n"},
      {"xchunked", "Transfer-Encoding: xchunked\r\n", "5\r\nhello\r\n0\r\n\r\n"},
      {"folded_te", "Transfer-Encoding: x\r\n chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"},
      {"fold_hides_length", "X-A: 1\r\n Content-Length: 5\r\n", "hello"},
      {"length_then_te", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "hello"},
      {"te_then_length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "hello"},
      {"differing_lengths", "Content-Length: 1\r\nContent-Length: 2\r\n", "ab"},
      {"differing_length_list", "Content-Length: 1, 2\r\n", "ab"},
      {"blank_before_colon", "Content-Length : 5\r\n", "hello"},
      {"bare_lf", "X-A: 1\n", "hello"},
      {"gzip_then_chunked", "Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n", 501},
      {"chunk_size_overflow", "Transfer-Encoding: chunked\r\n",
       "10000000000000000\r\nhello\r\n0\r\n\r\n", 400, false},
      {"endless_chunk_extension", "Transfer-Encoding: chunked\r\n", endless_ext, 400, false},
      {"endless_trailers", "Transfer-Encoding: chunked\r\n", endless_trailer, 400, false},
  };
}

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
