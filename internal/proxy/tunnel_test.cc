// CONNECT tunnels: relayed raw for hosts outside the capture, decrypted with a leaf of the
// proxy's authority for the others.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <future>
#include <thread>

#include "internal/proxy/headers.h"
#include "internal/proxy/proxy_testing.h"
#include "internal/proxy/server.h"
#include "internal/proxy/tunnel_testing.h"

namespace vantrell::proxy {
namespace {

using namespace testing;  // NOLINT
namespace ssl = asio::ssl;

class TunnelTest : public ProxyFixture {
 protected:
  void SetUp() override { up = std::make_unique<Upstream>(upstream_leaf()); }
  SSL_CTX* upstream_leaf() {
    auto leaf = upstream_ca.issuer->ForNames(std::vector<std::string>{"localhost", "127.0.0.1"});
    EXPECT_TRUE(leaf.has_value());
    leaf_ = *leaf;
    return leaf_->ServerContext();
  }
  Options BaseOptions() {
    Options o;
    o.address = "127.0.0.1";
    o.sink = recorder.Sink();
    o.issuer = proxy_ca.issuer;
    o.upstream_tls = TlsSettings{upstream_ca.authority->CertificatePEM()};
    o.resolver = MapResolver(
        {{"localhost", "127.0.0.1"}, {"localhost.", "127.0.0.1"}, {"api.test", "127.0.0.1"}});
    o.on_client = [this](std::string_view) { ++clients; };
    o.io_threads = 2;
    return o;
  }
  std::string Target() const { return "localhost:" + std::to_string(up->port()); }

  TestCa upstream_ca;
  TestCa proxy_ca;
  platform::certs::LeafPtr leaf_;
  std::unique_ptr<Upstream> up;
  Recorder recorder;
  std::atomic<int> clients{0};
};

TEST_F(TunnelTest, InterceptedTunnelCarriesTwoRequests) {
  StartProxy(BaseOptions());
  std::string url = "https://" + Target() + "/hello";
  auto r = Curl({"--cacert", proxy_ca.pem_path, "-x", ProxyUrl(), url, url});
  EXPECT_EQ(r.out, "hellohello");
  auto list = recorder.WaitFor(2);
  ASSERT_EQ(list.size(), 2u);
  for (const auto& ex : list) {
    EXPECT_EQ(ex.scheme, "https");
    EXPECT_EQ(ex.state, "completed");
    EXPECT_EQ(ex.request.url->host, Target());
  }
  EXPECT_EQ(clients, 1);            // one CONNECT on the listener
  EXPECT_EQ(up->Connections(), 1);  // one pooled upstream connection
}

TEST_F(TunnelTest, AbsoluteHttpsRequestsGoOverVerifiedTls) {
  Options o = BaseOptions();
  StartProxy(std::move(o));
  struct Case {
    std::string url;
    std::string body;
  } cases[] = {
      {"https://" + Target() + "/hello", "hello"},
      {"https://127.0.0.1:" + std::to_string(up->port()) + "/hello", "hello"},  // IP SAN
      {"https://api.test:" + std::to_string(up->port()) + "/hello",
       "сервер предъявил сертификат, которому нельзя доверять\n"},  // no such name
  };
  for (const auto& c : cases) {
    RawClient client(port);
    client.Send("GET " + c.url + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got = client.ReadResponse();
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), c.body) << c.url;
  }
  auto list = recorder.WaitFor(3);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].scheme, "https");
  EXPECT_EQ(list[2].failure->stage, "upstream");
}

TEST_F(TunnelTest, UpstreamsAreVerifiedWithTheSystemRootsByDefault) {
  Options o = BaseOptions();
  o.upstream_tls.reset();
  StartProxy(std::move(o));
  std::string url = "https://" + Target() + "/hello";
  auto r = Curl({"--cacert", proxy_ca.pem_path, "-x", ProxyUrl(), url});
  EXPECT_EQ(r.out, "сервер предъявил сертификат, которому нельзя доверять\n");
}

TEST_F(TunnelTest, HostOutsideTheCaptureIsRelayedWithItsOwnCertificate) {
  Options o = BaseOptions();
  o.intercept = [](std::string_view) { return false; };
  StartProxy(std::move(o));
  auto r =
      Curl({"--cacert", upstream_ca.pem_path, "-x", ProxyUrl(), "https://" + Target() + "/hello"});
  EXPECT_EQ(r.out, "hello");
  // Stopping waits for every connection to end, so a record would have arrived by then.
  ASSERT_TRUE(server->Stop(base::Context::Background()).has_value());
  EXPECT_TRUE(recorder.All().empty());
}

TEST_F(TunnelTest, LeafNamesTheConnectHostWhateverTheServerName) {
  StartProxy(BaseOptions());
  TunnelClient c(port, "example.test:443", proxy_ca.authority->CertificatePEM(), "other.test");
  ASSERT_TRUE(c.ok());
  X509* cert = c.PeerCertificate();
  ASSERT_NE(cert, nullptr);
  char cn[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "example.test");
  EXPECT_EQ(X509_check_host(cert, "example.test", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_purpose(cert, X509_PURPOSE_SSL_SERVER, 0), 1);

  if (CommandExists("openssl")) {
    auto r = base::Run(base::Context::Background(),
                       {"sh", "-c",
                        "openssl s_client -proxy 127.0.0.1:" + std::to_string(port) +
                            " -connect 127.0.0.1:443 -servername other.test -CAfile " +
                            proxy_ca.pem_path + " </dev/null 2>&1"});
    ASSERT_TRUE(r.has_value());
    EXPECT_NE(r->output.find("No ALPN negotiated"), std::string::npos) << r->output;
    EXPECT_NE(r->output.find("Verify return code: 0 (ok)"), std::string::npos) << r->output;
    EXPECT_NE(r->output.find("CN = 127.0.0.1"), std::string::npos) << r->output;
  }
}

// "localhost." names localhost: its one final dot is left out of verification, SNI and the
// leaf, as curl and browsers leave it out when they talk to the server directly.
TEST_F(TunnelTest, AHostWithAFinalDotIsVerifiedAndIssuedWithoutIt) {
  StartProxy(BaseOptions());
  const std::string dotted = "localhost.:" + std::to_string(up->port());
  // Through an intercepted tunnel, with curl checking the leaf.
  auto r = Curl({"--cacert", proxy_ca.pem_path, "-x", ProxyUrl(), "https://" + dotted + "/hello"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "hello");
  // On the absolute-form road.
  RawClient client(port);
  client.Send("GET https://" + dotted + "/hello HTTP/1.1\r\nHost: " + dotted + "\r\n\r\n");
  std::string got = client.ReadResponse();
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "hello") << got;
  // The leaf names the host without the dot, which RFC 5280 allows in no SAN.
  TunnelClient c(port, dotted, proxy_ca.authority->CertificatePEM(), "localhost");
  ASSERT_TRUE(c.ok());
  X509* cert = c.PeerCertificate();
  ASSERT_NE(cert, nullptr);
  char cn[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "localhost");
  auto* sans =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(sans, nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < sk_GENERAL_NAME_num(sans); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(sans, i);
    if (n->type == GEN_DNS) {
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.dNSName)),
                         ASN1_STRING_length(n->d.dNSName));
    }
  }
  GENERAL_NAMES_free(sans);
  EXPECT_EQ(names, std::vector<std::string>{"localhost"});
  auto list = recorder.WaitFor(2);
  ASSERT_EQ(list.size(), 2u);
  for (const auto& ex : list) EXPECT_EQ(ex.state, "completed");
}

TEST_F(TunnelTest, ResponsesAreFramedByTheTunnelWriter) {
  StartProxy(BaseOptions());
  TunnelClient c(port, Target(), proxy_ca.authority->CertificatePEM(), "localhost");
  ASSERT_TRUE(c.ok());
  c.Send("GET /nolen HTTP/1.1\r\nHost: " + Target() + "\r\n\r\n");
  std::string got = c.ReadUntil("0\r\n\r\n");
  EXPECT_EQ(
      got.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n",
                0),
      0u)
      << got;
  EXPECT_NE(got.find("e\r\nno length body\r\n0\r\n\r\n"), std::string::npos);
  // Unknown codes get "Status"; HEAD gets no body.
  c.Send("GET /status/299 HTTP/1.1\r\nHost: " + Target() + "\r\n\r\n");
  EXPECT_EQ(c.ReadUntil("ok").rfind("HTTP/1.1 299 Status\r\nContent-Length: 2\r\n\r\n", 0), 0u);
  c.Send("HEAD /hello HTTP/1.1\r\nHost: " + Target() + "\r\n\r\n");
  std::string head = c.ReadUntil("\r\n\r\n");
  EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
  // An HTTP/1.0 request gets an unframed body and the tunnel ends.
  c.Send("GET /chunked HTTP/1.0\r\nHost: " + Target() + "\r\n\r\n");
  bool closed = false;
  std::string last = c.ReadAll(&closed);
  EXPECT_EQ(last, "HTTP/1.1 200 OK\r\n\r\nabc");
  EXPECT_TRUE(closed);
  EXPECT_EQ(recorder.WaitFor(4).size(), 4u);
}

TEST_F(TunnelTest, UpstreamCutShortEndsTheTunnelAfterTheShortBody) {
  StartProxy(BaseOptions());
  TunnelClient c(port, Target(), proxy_ca.authority->CertificatePEM(), "localhost");
  ASSERT_TRUE(c.ok());
  c.Send("GET /cut HTTP/1.1\r\nHost: " + Target() + "\r\n\r\n");
  bool closed = false;
  EXPECT_EQ(c.ReadAll(&closed), "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello");
  EXPECT_TRUE(closed);
  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].failure->stage, "body");
  EXPECT_EQ(list[0].response->body.inline_bytes, "hello");
}

TEST_F(TunnelTest, UpgradeInsideATunnelIsRelayedOverTlsAndRecorded) {
  StartProxy(BaseOptions());
  TunnelClient c(port, Target(), proxy_ca.authority->CertificatePEM(), "localhost");
  ASSERT_TRUE(c.ok());
  c.Send("GET /ws HTTP/1.1\r\nHost: " + Target() +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nProxy-Authorization: x\r\n\r\n");
  std::string head = c.ReadUntil("\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
  c.Send("frames");
  EXPECT_EQ(c.ReadUntil("frames"), "frames");
  EXPECT_FALSE(up->Last().Has("Proxy-Authorization"));
  // The handshake of an intercepted host is an exchange of its own.
  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].scheme, "https");
  EXPECT_EQ(list[0].StatusCode(), 101);
  EXPECT_EQ(list[0].state, "completed");
}

// A TCP server on 127.0.0.1 that sends back every byte of its one connection.
class ByteEcho {
 public:
  ByteEcho() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      tcp::socket s(io_);
      acceptor_.accept(s, ec);
      char b[4096];
      while (!ec) {
        size_t n = s.read_some(asio::buffer(b), ec);
        if (!ec) asio::write(s, asio::buffer(b, n), ec);
      }
    });
  }
  ~ByteEcho() {
    boost::system::error_code ec;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    acceptor_.close(ec);
    thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// Plain HTTP/1.1 inside an intercepted tunnel (curl --proxytunnel, browsers carrying ws://)
// is forwarded and recorded with the scheme "http", upgrades included.
TEST_F(TunnelTest, PlainHttpInsideATunnelIsForwardedAndRecorded) {
  Upstream plain;
  StartProxy(BaseOptions());
  const std::string target = "localhost:" + std::to_string(plain.port());
  auto r = Curl({"--proxytunnel", "-x", ProxyUrl(), "http://" + target + "/hello"});
  EXPECT_EQ(r.out, "hello");

  RawClient c(port);
  c.Send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  EXPECT_EQ(c.ReadUntil("\r\n\r\n"), "HTTP/1.1 200 Connection Established\r\n\r\n");
  // A body that crosses the first read, then a second request on the same tunnel.
  const std::string body(70000, 'b');
  c.Send("POST /echo HTTP/1.1\r\nHost: " + target +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string echoed = c.ReadResponse();
  EXPECT_EQ(echoed.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << echoed.substr(0, 200);
  EXPECT_NE(echoed.find(body), std::string::npos);
  c.Send("GET /hello HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  std::string hello = c.ReadResponse();
  EXPECT_EQ(hello.substr(hello.find("\r\n\r\n") + 4), "hello");

  RawClient w(port);
  w.Send("CONNECT " + target + " HTTP/1.1\r\n\r\nGET /ws HTTP/1.1\r\nHost: " + target +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
  EXPECT_EQ(w.ReadUntil("\r\n\r\n"), "HTTP/1.1 200 Connection Established\r\n\r\n");
  std::string head = w.ReadUntil("\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
  w.Send("frames");
  EXPECT_EQ(w.ReadUntil("frames"), "frames");

  auto list = recorder.WaitFor(4);
  ASSERT_EQ(list.size(), 4u);
  int upgrades = 0;
  for (const auto& ex : list) {
    EXPECT_EQ(ex.scheme, "http");
    EXPECT_EQ(ex.state, "completed");
    EXPECT_EQ(ex.request.url->scheme, "http");
    EXPECT_EQ(ex.request.url->host, target);
    upgrades += ex.StatusCode() == 101;
  }
  EXPECT_EQ(upgrades, 1);
  EXPECT_EQ(clients, 3);  // the listener saw the three CONNECTs only
}

// Bytes that are neither a TLS handshake nor an HTTP request go through raw, unrecorded, as
// for a host outside the capture.
TEST_F(TunnelTest, OtherBytesInsideATunnelAreRelayedRaw) {
  StartProxy(BaseOptions());
  const std::string starts[] = {
      std::string("\x00\x01\x02\x03", 4) + "binary",
      "SSH-2.0-OpenSSH_9.2\r\n",
      "PING\r\n",
      " GET / HTTP/1.1\r\n",
      std::string("\x16\x01\x00", 3),  // not a TLS version
  };
  for (const std::string& start : starts) {
    SCOPED_TRACE(start);
    ByteEcho echo;
    const std::string target = "localhost:" + std::to_string(echo.port());
    RawClient c(port);
    c.Send("CONNECT " + target + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(c.ReadUntil("\r\n\r\n"), "HTTP/1.1 200 Connection Established\r\n\r\n");
    c.Send(start);
    EXPECT_EQ(c.ReadUntil(start), start);
    c.Send("and more");
    EXPECT_EQ(c.ReadUntil("and more"), "and more");
  }
  ASSERT_TRUE(server->Stop(base::Context::Background()).has_value());
  EXPECT_TRUE(recorder.All().empty());
}

TEST_F(TunnelTest, OversizedHeadIsRefusedAndClosesTheTunnel) {
  StartProxy(BaseOptions());
  TunnelClient c(port, Target(), proxy_ca.authority->CertificatePEM(), "localhost");
  ASSERT_TRUE(c.ok());
  c.Send("GET /hello HTTP/1.1\r\nX-Big: " + std::string(1100000, 'a') + "\r\n\r\n");
  bool closed = false;
  EXPECT_EQ(c.ReadAll(&closed), PlainTextReply(431, "Vantrell: заголовки запроса слишком большие",
                                               "Connection: close\r\n"));
  EXPECT_TRUE(closed);
}

TEST_F(TunnelTest, ConnectToAnImpossibleHostIsRefusedBeforeInterception) {
  std::atomic<int> asked{0};
  Options o = BaseOptions();
  o.intercept = [&asked](std::string_view) {
    ++asked;
    return true;
  };
  StartProxy(std::move(o));
  const std::string too_long = std::string(60, 'a') + "." + std::string(60, 'b') + "." +
                               std::string(60, 'c') + "." + std::string(60, 'd') + "." +
                               std::string(56, 'e') + ".test";
  ASSERT_GT(too_long.size(), 300u);
  struct Case {
    std::string authority;
    std::string reason;  // the start of the reply's text
  } cases[] = {
      {too_long + ":443", "Vantrell: адрес узла длиннее"},
      {std::string(64, 'x') + ".test:443", "Vantrell: "},
      {"a..test:443", "Vantrell: "},
      {"a.test:99999", "Vantrell: недопустимый порт"},
      // Without a port, or with port 0, there is nothing to connect the tunnel to.
      {"127.0.0.1", "Vantrell: в запросе CONNECT не указан порт"},
      {"localhost", "Vantrell: в запросе CONNECT не указан порт"},
      {"[::1]", "Vantrell: в запросе CONNECT не указан порт"},
      {"127.0.0.1:", "Vantrell: недопустимый порт"},
      {"127.0.0.1:0", "Vantrell: недопустимый порт"},
      {"localhost:0", "Vantrell: недопустимый порт"},
  };
  for (const auto& k : cases) {
    RawClient c(port);
    c.Send("CONNECT " + k.authority + " HTTP/1.1\r\nHost: " + k.authority + "\r\n\r\n");
    std::string got = c.ReadAll();
    SCOPED_TRACE(k.authority.substr(0, 80));
    EXPECT_EQ(got.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << got.substr(0, 120);
    EXPECT_NE(got.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos);
    size_t body = got.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(got.substr(body + 4, k.reason.size()), k.reason);
  }
  // A valid host on the same proxy is asked about, so the refusals above were not skipped
  // by accident.
  TunnelClient ok(port, Target(), proxy_ca.authority->CertificatePEM(), "localhost");
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(asked.load(), 1);
}

TEST_F(TunnelTest, SilentClientIsDisconnectedAfterTheHandshakeLimit) {
  Options o = BaseOptions();
  o.timeouts.tunnel_handshake = 300ms;
  StartProxy(std::move(o));
  RawClient c(port);
  c.Send("CONNECT " + Target() + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(c.ReadAll(), "HTTP/1.1 200 Connection Established\r\n\r\n");
}

TEST_F(TunnelTest, DeclaredLengthIsEnforcedInsideTheTunnel) {
  Options o = BaseOptions();
  o.stages = [](std::string_view, std::string_view, std::string_view) {
    return Stages{false, true};
  };
  o.pause = [](const base::Context&, Paused, std::function<void(Decision)> done) {
    Decision d;
    d.headers = Header{{"Content-Length", {"100"}}};
    done(d);
  };
  StartProxy(std::move(o));
  TunnelClient c(port, Target(), proxy_ca.authority->CertificatePEM(), "localhost");
  ASSERT_TRUE(c.ok());
  c.Send("GET /hello HTTP/1.1\r\nHost: " + Target() + "\r\n\r\n");
  bool closed = false;
  std::string got = c.ReadAll(&closed);
  EXPECT_EQ(got, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello");
  EXPECT_TRUE(closed);
  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].state, "failed");
  EXPECT_EQ(list[0].failure->stage, "body");
  EXPECT_EQ(list[0].failure->message, "тело ответа короче объявленной длины");
}

TEST_F(TunnelTest, ClientLeavingATunnelAbortsItsPausedExchange) {
  Options o = BaseOptions();
  std::promise<base::Context> paused_ctx;
  o.stages = [](std::string_view, std::string_view, std::string_view) {
    return Stages{true, false};
  };
  o.pause = [&](const base::Context& ctx, Paused, std::function<void(Decision)>) {
    paused_ctx.set_value(ctx);
  };
  StartProxy(std::move(o));
  {
    TunnelClient c(port, Target(), proxy_ca.authority->CertificatePEM(), "localhost");
    ASSERT_TRUE(c.ok());
    c.Send("POST /echo HTTP/1.1\r\nHost: " + Target() + "\r\nContent-Length: 2\r\n\r\nhi");
    auto fut = paused_ctx.get_future();
    ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
    base::Context ctx = fut.get();
    EXPECT_FALSE(ctx.Done());
  }  // the client goes away
  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].intervention, "aborted");
  EXPECT_TRUE(up->Requests().empty());
}

TEST_F(TunnelTest, StopClosesOpenTunnelsAtOnce) {
  Options o = BaseOptions();
  o.intercept = [](std::string_view) { return false; };
  o.timeouts.stop_grace = 60s;  // a tunnel left open would hold the stop this long
  StartProxy(std::move(o));
  RawClient c(port);
  c.Send("CONNECT " + Target() + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(c.ReadUntil("\r\n\r\n"), "HTTP/1.1 200 Connection Established\r\n\r\n");
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(server->Stop(base::Context::Background()).has_value());
  EXPECT_EQ(c.ReadAll(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  server.reset();
}

}  // namespace
}  // namespace vantrell::proxy
