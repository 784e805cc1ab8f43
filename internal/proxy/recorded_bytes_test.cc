// What the proxy records is what crossed the wire: bodies at every size that meets a buffer or
// a limit, in both framings and codings, both ways, on the listener and inside an intercepted
// tunnel, kept inline or in a body file byte for byte. And peers that send what no parser
// can hold (fields over 64 KiB, heads over the limit, broken chunks) get their refusal while
// the proxy goes on serving.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "internal/platform/capture/decode.h"
#include "internal/proxy/engine.h"
#include "internal/proxy/proxy_testing.h"
#include "internal/proxy/server.h"
#include "internal/proxy/upstream_error.h"
#include "internal/testing/scripted_upstream.h"

namespace vantrell::proxy {
namespace {

using namespace testing;  // NOLINT
namespace ssl = asio::ssl;
namespace traffic = domain::traffic;
using vantrell::testing::ScriptedAnswer;
using vantrell::testing::ScriptedRequest;
using vantrell::testing::ScriptedUpstream;

constexpr size_t kInline = platform::capture::kDefaultInlineLimit;

std::string RandomBytes(size_t n, uint64_t seed) {
  std::string s(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(s.data() + i, &x, std::min<size_t>(8, n - i));
  }
  return s;
}

// Chunks of uneven sizes, so that chunk edges fall anywhere in the proxy's buffers.
std::string Chunked(std::string_view body) {
  std::string out;
  size_t step = 7001;
  for (size_t at = 0; at < body.size(); at += step, step = step * 3 % 40009 + 1) {
    std::string_view piece = body.substr(at, step);
    out += fmt::format("{:x}\r\n", piece.size());
    out += piece;
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Equal bytes, or where they first differ.
::testing::AssertionResult SameBytes(std::string_view got, std::string_view want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                       << " were expected, first difference at " << at;
}

// A client of the proxy: requests in absolute form on the listener, or in origin form inside
// an intercepted tunnel; answers read whole by a Beast parser.
class ProxyClient {
 public:
  ProxyClient(int proxy_port, std::string tunnel_to = "", const std::string& ca_pem = "")
      : sock_(io_), ctx_(ssl::context::tls_client) {
    sock_.connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(proxy_port)));
    timeval tv{20, 0};
    setsockopt(sock_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (tunnel_to.empty()) return;
    asio::write(sock_, asio::buffer("CONNECT " + tunnel_to + " HTTP/1.1\r\nHost: " + tunnel_to +
                                    "\r\n\r\n"));
    std::string opening;
    boost::system::error_code ec;
    asio::read_until(sock_, asio::dynamic_buffer(opening), "\r\n\r\n", ec);
    EXPECT_EQ(opening, "HTTP/1.1 200 Connection Established\r\n\r\n");
    ctx_.add_certificate_authority(asio::buffer(ca_pem));
    ctx_.set_verify_mode(ssl::verify_peer);
    tls_.emplace(sock_, ctx_);
    std::string host = tunnel_to.substr(0, tunnel_to.rfind(':'));
    SSL_set_tlsext_host_name(tls_->native_handle(), host.c_str());
    tls_->handshake(ssl::stream_base::client, ec);
    EXPECT_FALSE(ec) << ec.message();
  }

  struct Answer {
    int status = 0;
    std::string head;
    std::string body;
    bool failed = false;  // no whole answer came
  };
  Answer RoundTrip(std::string_view request) {
    boost::system::error_code ec;
    if (tls_) {
      asio::write(*tls_, asio::buffer(request), ec);
    } else {
      asio::write(sock_, asio::buffer(request), ec);
    }
    http::response_parser<http::string_body> p;
    p.header_limit(4 << 20);
    p.body_limit(boost::none);
    if (!ec) {
      if (tls_) {
        http::read(*tls_, buf_, p, ec);
        // A body that runs to the close ends there, close_notify or not.
        if (ec == ssl::error::stream_truncated && p.is_header_done() && p.need_eof()) {
          ec = {};
          p.put_eof(ec);
        }
      } else {
        http::read(sock_, buf_, p, ec);
      }
    }
    Answer a;
    a.failed = static_cast<bool>(ec);
    if (ec) return a;
    a.status = static_cast<int>(p.get().result_int());
    std::ostringstream head;
    head << p.get().base();
    a.head = head.str();
    a.body = std::move(p.get().body());
    return a;
  }

  // Sends a request and reads the first bytes of its answer.
  std::string SendAndReadSome(std::string_view request) {
    boost::system::error_code ec;
    char b[4096];
    size_t n = 0;
    if (tls_) {
      asio::write(*tls_, asio::buffer(request), ec);
      if (!ec) n = tls_->read_some(asio::buffer(b), ec);
    } else {
      asio::write(sock_, asio::buffer(request), ec);
      if (!ec) n = sock_.read_some(asio::buffer(b), ec);
    }
    return std::string(b, n);
  }
  // Leaves with a reset, as a client that is killed does.
  void Reset() {
    linger l{1, 0};
    setsockopt(sock_.native_handle(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    boost::system::error_code ec;
    sock_.close(ec);
  }

 private:
  asio::io_context io_;
  tcp::socket sock_;
  ssl::context ctx_;
  std::optional<ssl::stream<tcp::socket&>> tls_;
  beast::flat_buffer buf_;
};

class RecordedBytesTest : public ProxyFixture {
 protected:
  void SetUp() override {
    auto leaf = upstream_ca.issuer->ForNames(std::vector<std::string>{"localhost"});
    ASSERT_TRUE(leaf.has_value());
    leaf_ = *leaf;
    auto answer = [this](const ScriptedRequest&) {
      std::lock_guard lock(mu_);
      return next_;
    };
    plain_up = std::make_unique<ScriptedUpstream>(answer);
    tls_up = std::make_unique<ScriptedUpstream>(answer, leaf_->ServerContext());
    Options o;
    o.address = "127.0.0.1";
    o.sink = recorder.Sink();
    o.issuer = proxy_ca.issuer;
    o.upstream_tls = TlsSettings{upstream_ca.authority->CertificatePEM()};
    o.resolver = MapResolver({{"localhost", "127.0.0.1"}});
    o.spool = std::make_shared<FileSpool>(dir.path());
    o.io_threads = 2;
    StartProxy(std::move(o));
  }

  void Answer(std::string bytes, bool close = false) {
    std::lock_guard lock(mu_);
    next_ = ScriptedAnswer{std::move(bytes), close};
  }

  // One road: the listener, or an intercepted tunnel.
  struct Road {
    const char* name;
    bool tunnel;
  };
  static constexpr Road kRoads[] = {{"listener", false}, {"tunnel", true}};
  std::string Authority(const Road& r) const {
    return r.tunnel ? "localhost:" + std::to_string(tls_up->port())
                    : "127.0.0.1:" + std::to_string(plain_up->port());
  }
  std::unique_ptr<ProxyClient> Client(const Road& r) {
    if (!r.tunnel) return std::make_unique<ProxyClient>(port);
    return std::make_unique<ProxyClient>(port, Authority(r), proxy_ca.authority->CertificatePEM());
  }
  // The request line and Host of a request on `road`.
  std::string Start(const Road& r, std::string_view method, std::string_view path) const {
    std::string target =
        r.tunnel ? std::string(path) : "http://" + Authority(r) + std::string(path);
    return fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", method, target, Authority(r));
  }
  // The exchange recorded `n`-th (from 1), waiting for it.
  traffic::Exchange Recorded(size_t n) {
    auto list = recorder.WaitFor(n);
    EXPECT_GE(list.size(), n);
    return list.size() >= n ? list[n - 1] : traffic::Exchange{};
  }

  // The recorded body is the wire's bytes: inline up to the inline limit, else in its body
  // file, with a decoded inline copy that is the original (or its head).
  void ExpectStored(const traffic::Body& body, bool truncated, const std::string& wire,
                    const std::string& original, bool gzip) {
    EXPECT_FALSE(truncated);
    EXPECT_EQ(body.size, static_cast<int64_t>(wire.size()));
    if (wire.empty()) {
      EXPECT_EQ(body.storage, traffic::kStorageEmpty);
      return;
    }
    std::string raw;
    if (wire.size() > kInline) {
      ASSERT_EQ(body.storage, traffic::kStorageFile);
      raw = ReadFile(dir / body.ref);
      EXPECT_TRUE(SameBytes(raw, wire)) << "body file";
      EXPECT_FALSE(body.inline_bytes.empty());
      EXPECT_TRUE(std::string_view(original).starts_with(body.inline_bytes)) << "inline head";
    } else {
      ASSERT_EQ(body.storage, traffic::kStorageInline);
      raw = wire;
      EXPECT_TRUE(SameBytes(body.inline_bytes, original)) << "inline copy";
    }
    if (gzip) {
      auto decoded = platform::capture::Decode(raw, "gzip", true, 64 << 20);
      ASSERT_TRUE(decoded.has_value());
      EXPECT_TRUE(SameBytes(decoded->bytes, original)) << "decoded";
    }
  }

  TestCa upstream_ca;
  TestCa proxy_ca;
  platform::certs::LeafPtr leaf_;
  TempDir dir;
  std::mutex mu_;
  ScriptedAnswer next_;
  std::unique_ptr<ScriptedUpstream> plain_up;
  std::unique_ptr<ScriptedUpstream> tls_up;
  Recorder recorder;
};

TEST_F(RecordedBytesTest, BodiesAreRecordedByteForByteAtEverySizeBothWays) {
  struct Case {
    size_t size;
    bool chunked;
    bool gzip;
    bool request;  // the body goes up with a POST; else it comes down
  };
  std::vector<Case> cases;
  // Every size that meets a buffer or a limit, in both framings, both ways.
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{16383}, size_t{16384}, size_t{16385}, size_t{65535},
        size_t{65536}, size_t{65537}, kInline - 1, kInline, kInline + 1}) {
    for (int v = 0; v < 4; ++v) cases.push_back({size, (v & 1) != 0, false, (v & 2) != 0});
  }
  // Compressed, on both sides of the inline limit.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65537}, kInline - 256, kInline + 1}) {
    for (int v = 0; v < 4; ++v) cases.push_back({size, (v & 1) != 0, true, (v & 2) != 0});
  }
  // The large sizes are few: each costs its time under the sanitizers.
  cases.push_back({size_t{1} << 20, false, false, false});
  cases.push_back({size_t{1} << 20, true, true, true});
  cases.push_back({size_t{5} << 20, true, false, false});

  size_t recorded = 0;
  for (const Road& road : kRoads) {
    auto client = Client(road);
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {} bytes, {}, {}, {}", road.name, c.size,
                               c.chunked ? "chunked" : "length", c.gzip ? "gzip" : "identity",
                               c.request ? "request" : "response"));
      const std::string original = RandomBytes(c.size, c.size + recorded);
      const std::string wire = c.gzip ? Gzip(original) : original;
      const std::string framing = c.chunked ? "Transfer-Encoding: chunked\r\n"
                                            : fmt::format("Content-Length: {}\r\n", wire.size());
      const std::string coding = c.gzip ? "Content-Encoding: gzip\r\n" : "";
      const std::string framed = c.chunked ? Chunked(wire) : wire;
      ProxyClient::Answer got;
      if (c.request) {
        Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        got = client->RoundTrip(Start(road, "POST", "/up") + framing + coding +
                                "Content-Type: application/octet-stream\r\n\r\n" + framed);
        ASSERT_EQ(got.status, 200);
        EXPECT_TRUE(SameBytes((road.tunnel ? tls_up : plain_up)->Last().body, wire))
            << "what the upstream got";
      } else {
        Answer("HTTP/1.1 200 OK\r\n" + framing + coding +
               "Content-Type: application/octet-stream\r\n\r\n" + framed);
        got = client->RoundTrip(Start(road, "GET", "/down") + "\r\n");
        ASSERT_EQ(got.status, 200);
        EXPECT_TRUE(SameBytes(got.body, wire)) << "what the client got";
      }
      traffic::Exchange ex = Recorded(++recorded);
      EXPECT_EQ(ex.state, traffic::kStateCompleted);
      if (c.request) {
        ExpectStored(ex.request.body, ex.request.truncated, wire, original, c.gzip);
      } else {
        ASSERT_TRUE(ex.response.has_value());
        ExpectStored(ex.response->body, ex.response->truncated, wire, original, c.gzip);
      }
    }
  }
}

TEST_F(RecordedBytesTest, HostileUpstreamsFailTheExchangeAndTheProxyGoesOn) {
  const std::string long_value(70000, 'v');
  const std::string at_limit(65533, 'v');
  std::string many_fields;
  while (many_fields.size() <= (1 << 20))
    many_fields += "X-Filler: " + std::string(40, 'f') + "\r\n";
  std::string fewer_fields;
  while (fewer_fields.size() < 1000000)
    fewer_fields += "X-Filler: " + std::string(40, 'f') + "\r\n";
  struct Case {
    std::string name;
    std::string answer;
    bool upgrade;       // the client asks for a WebSocket
    int status;         // what the client gets
    std::string stage;  // of the failure; empty: completed
    std::string message;
  };
  const std::string ok_tail = "Content-Length: 2\r\n\r\nok";
  const std::string upgrade_head =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
  const Case cases[] = {
      {"long field value", "HTTP/1.1 200 OK\r\nSet-Cookie: s=" + long_value + "\r\n" + ok_tail,
       false, 502, "upstream", std::string(kTextResponseFieldTooLarge)},
      {"long field name", "HTTP/1.1 200 OK\r\n" + long_value + ": v\r\n" + ok_tail, false, 502,
       "upstream", std::string(kTextResponseFieldTooLarge)},
      // The head and the body went out while the proxy waited for the rest of the trailer.
      {"long field in a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nSet-Cookie: s=" +
           long_value + "\r\n\r\n",
       false, 200, "body", std::string(kTextTrailerFieldTooLarge)},
      {"long field in a 101 reply", upgrade_head + "Set-Cookie: s=" + long_value + "\r\n\r\n", true,
       502, "upstream",
       "прочитать ответ на подключение: " + std::string(kTextResponseFieldTooLarge)},
      {"more than 1 MiB of small fields", "HTTP/1.1 200 OK\r\n" + many_fields + ok_tail, false, 502,
       "upstream", std::string(kTextResponseHeadTooLarge)},
      {"a bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nok\r\n0\r\n\r\n",
       false, 502, "body",
       fmt::format(fmt::runtime(kTextMalformedResponseBody), "неверный размер фрагмента")},
      {"cut in the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nok", false, 200, "body",
       std::string(kTextResponseBodyCut)},
      // What fits is relayed.
      {"field value at the limit", "HTTP/1.1 200 OK\r\nX-Big: " + at_limit + "\r\n" + ok_tail,
       false, 200, "", ""},
      {"trailer field at the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-T: " + at_limit +
           "\r\n\r\n",
       false, 200, "", ""},
      {"nearly 1 MiB of small fields", "HTTP/1.1 200 OK\r\n" + fewer_fields + ok_tail, false, 200,
       "", ""},
  };
  size_t recorded = 0;
  for (const Road& road : kRoads) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(road.name) + ": " + c.name);
      // Every answer ends its connection: a failed one must not be reused.
      Answer(c.answer, true);
      auto client = Client(road);
      std::string request = Start(road, "GET", "/x");
      if (c.upgrade) {
        request +=
            "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
      }
      ProxyClient::Answer got = client->RoundTrip(request + "\r\n");
      if (c.status == 200 && !c.stage.empty()) {
        // Cut after its head: the client sees the status and a short body.
        EXPECT_TRUE(got.failed || got.status == 200);
      } else {
        EXPECT_EQ(got.status, c.status) << got.head.substr(0, 200);
        if (c.status == 502) {
          EXPECT_EQ(got.body, c.message + (c.upgrade ? "" : "\n"));
        } else {
          EXPECT_EQ(got.body, "ok");
        }
      }
      traffic::Exchange ex = Recorded(++recorded);
      if (c.stage.empty()) {
        EXPECT_EQ(ex.state, traffic::kStateCompleted);
        EXPECT_FALSE(ex.failure.has_value());
      } else {
        EXPECT_EQ(ex.state, traffic::kStateFailed);
        ASSERT_TRUE(ex.failure.has_value());
        EXPECT_EQ(ex.failure->stage, c.stage);
        EXPECT_EQ(ex.failure->message, c.message);
      }
      // The record says what the client got: the proxy's 502 in place of an answer records
      // none; an answer cut after its head keeps its status.
      if (c.status == 502) {
        EXPECT_FALSE(ex.response.has_value());
      } else {
        ASSERT_TRUE(ex.response.has_value());
        EXPECT_EQ(ex.response->status_code, c.status);
      }
      // The proxy still serves.
      Answer("HTTP/1.1 200 OK\r\n" + ok_tail);
      EXPECT_EQ(Client(road)->RoundTrip(Start(road, "GET", "/after") + "\r\n").body, "ok");
      ++recorded;
    }
  }
}

TEST_F(RecordedBytesTest, ClientHeadsWithFieldsOverTheLimitAreRefusedOnTheListener) {
  const Road listener = kRoads[0];
  std::string many_lines;
  while (many_lines.size() <= (1 << 20)) many_lines += "X-Filler: " + std::string(40, 'f') + "\r\n";
  struct Case {
    std::string name;
    std::string fields;
    int status;
  } cases[] = {
      {"a 70,000-byte header line", "X-Long: " + std::string(70000, 'v') + "\r\n", 431},
      {"a 70,000-byte header name", std::string(70000, 'n') + ": v\r\n", 431},
      {"more than 1 MiB of header lines", many_lines, 431},
      {"a field value at the limit", "X-Long: " + std::string(65533, 'v') + "\r\n", 200},
  };
  Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyClient client(port);
    ProxyClient::Answer got = client.RoundTrip(Start(listener, "GET", "/x") + c.fields + "\r\n");
    EXPECT_EQ(got.status, c.status);
    if (c.status == 431) {
      EXPECT_NE(got.head.find("Connection: close"), std::string::npos);
    }
  }
  // Only the head that fits went upstream; every one was recorded, the refused as failed.
  EXPECT_EQ(plain_up->Count(), 1u);
  auto list = recorder.WaitFor(4);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(std::count_if(list.begin(), list.end(),
                          [](const auto& ex) { return ex.state == traffic::kStateFailed; }),
            3);
}

}  // namespace
}  // namespace vantrell::proxy

namespace vantrell::proxy {
namespace {

TEST_F(RecordedBytesTest, AClientThatLeavesADownloadIsNamedAsTheSideThatFailed) {
  // More than the sockets' buffers hold, so that the proxy is still writing when the client
  // goes.
  Answer("HTTP/1.1 200 OK\r\nContent-Length: 33554432\r\n\r\n" + std::string(32 << 20, 'x'), true);
  size_t recorded = 0;
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    auto client = Client(road);
    EXPECT_EQ(client->SendAndReadSome(Start(road, "GET", "/big") + "\r\n").rfind("HTTP/1.1 200", 0),
              0u);
    client->Reset();
    traffic::Exchange ex = Recorded(++recorded);
    EXPECT_EQ(ex.state, traffic::kStateFailed);
    ASSERT_TRUE(ex.failure.has_value());
    EXPECT_EQ(ex.failure->stage, traffic::kStageBody);
    EXPECT_EQ(ex.failure->message.rfind("не удалось передать ответ клиенту: ", 0), 0u)
        << ex.failure->message;
  }
}

}  // namespace
}  // namespace vantrell::proxy

namespace vantrell::proxy {
namespace {

// Refused request heads on both roads: the status with a Russian plain-text reason, and one
// failed exchange at the stage "request" with what could be read of the request. An empty
// line before the request line is passed over.
TEST_F(RecordedBytesTest, RefusedRequestsAreAnsweredInRussianAndRecordedOnBothRoads) {
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    std::string fields;  // after the Host line
    int status;
    std::string reason;  // empty: served
    std::string before = "";
    std::string version = "HTTP/1.1";
  } cases[] = {
      {"a 70,000-byte header line", "GET", "/long", "X-Long: " + std::string(70000, 'v') + "\r\n",
       431, "заголовок запроса длиннее 64 КиБ"},
      {"a negative length", "POST", "/neg", "Content-Length: -5\r\n", 400,
       "недопустимая длина тела запроса"},
      {"a coding before chunked", "POST", "/te", "Transfer-Encoding: gzip, chunked\r\n", 501,
       "кодирование передачи не поддерживается"},
      {"a NUL in the target", "GET", std::string("/a\0b", 4), "", 400,
       "запрос не по протоколу HTTP/1.1"},
      {"a folded field", "GET", "/fold", "X-A: 1\r\n 2\r\n", 400,
       "перенос строки внутри заголовка запроса"},
      {"an HTTP/2.0 request line", "GET", "/h2", "", 400, "версия HTTP запроса не поддерживается",
       "", "HTTP/2.0"},
      {"an empty line before the request line", "GET", "/after-blank", "", 200, "", "\r\n"},
  };
  Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  size_t recorded = 0;
  for (const Road& road : kRoads) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(road.name) + ": " + c.name);
      auto client = Client(road);
      std::string start = Start(road, c.method, c.path);
      start.replace(start.find("HTTP/1.1"), 8, c.version);
      ProxyClient::Answer got = client->RoundTrip(c.before + start + c.fields + "\r\n");
      EXPECT_EQ(got.status, c.status) << got.head.substr(0, 200);
      traffic::Exchange ex = Recorded(++recorded);
      if (c.reason.empty()) {
        EXPECT_EQ(got.body, "ok");
        EXPECT_EQ(ex.state, traffic::kStateCompleted);
        EXPECT_EQ(ex.request.url->escaped_path, c.path);
        continue;
      }
      EXPECT_EQ(got.body, "Vantrell: " + c.reason + "\n");
      EXPECT_NE(got.head.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
      EXPECT_EQ(ex.state, traffic::kStateFailed);
      ASSERT_TRUE(ex.failure.has_value());
      EXPECT_EQ(ex.failure->stage, traffic::kStageRequest);
      EXPECT_EQ(ex.failure->message, c.reason);
      EXPECT_FALSE(ex.response.has_value());
      EXPECT_EQ(ex.request.method, c.method);
      EXPECT_EQ(ex.scheme, road.tunnel ? "https" : "http");
      ASSERT_TRUE(ex.request.url.has_value());
      EXPECT_EQ(ex.request.url->host, Authority(road));
      if (c.path.find('\0') == std::string::npos) {
        EXPECT_EQ(ex.request.url->escaped_path, c.path);
      }
    }
  }
  // Nothing refused went upstream; the proxy still serves on both roads.
  EXPECT_EQ(plain_up->Count() + tls_up->Count(), 2u);
  // Real curl reads the refusals whole on both roads, the tunnel's TLS included.
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    const std::string url = (road.tunnel ? "https://" : "http://") + Authority(road) + "/curl";
    CurlResult r = Curl({"--cacert", proxy_ca.pem_path, "-x", ProxyUrl(), "-w", "\n%{http_code}",
                         "-H", "X-Long: " + std::string(70000, 'v'), url});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Vantrell: заголовок запроса длиннее 64 КиБ\n\n431");
  }
  EXPECT_EQ(plain_up->Count() + tls_up->Count(), 2u);
  for (const Road& road : kRoads) {
    EXPECT_EQ(Client(road)->RoundTrip(Start(road, "GET", "/still") + "\r\n").body, "ok");
  }
}

// A flood of bad heads leaves a bounded number of records; the rest are counted.
TEST_F(RecordedBytesTest, AFloodOfRefusedRequestsLeavesABoundedNumberOfRecords) {
  constexpr int kHeads = 10000;
  constexpr int kThreads = 4;
  const std::string bad = "GET http://127.0.0.1:" + std::to_string(plain_up->port()) +
                          "/flood HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -5\r\n\r\n";
  std::atomic<int> answered{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kHeads / kThreads; ++i) {
        RawClient c(port);
        c.Send(bad);
        if (c.ReadAll().starts_with("HTTP/1.1 400 ")) ++answered;
      }
    });
  }
  for (auto& th : threads) th.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(answered, kHeads);
  // Stopping waits for every connection, so every record has been made by then.
  ASSERT_TRUE(server->Stop(base::Context::Background()).has_value());
  const size_t records = recorder.All().size();
  EXPECT_GE(records, 1u);
  EXPECT_LE(static_cast<double>(records),
            RefusalCap::kBurst + RefusalCap::kPerSecond * seconds + 1);
  EXPECT_EQ(records + server->UnrecordedRefusals(), static_cast<size_t>(kHeads));
}

}  // namespace
}  // namespace vantrell::proxy
