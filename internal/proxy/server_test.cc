// The proxy over real sockets: curl and raw clients in front, the local upstream behind.
#include "internal/proxy/server.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/base/syserr.h"
#include "internal/proxy/headers.h"
#include "internal/proxy/proxy_testing.h"

namespace vantrell::proxy {
namespace {

using namespace testing;  // NOLINT
namespace traffic = domain::traffic;

class ProxyTest : public ProxyFixture {
 protected:
  Options BaseOptions() {
    Options o;
    o.address = "127.0.0.1";
    o.port = 0;
    o.sink = recorder.Sink();
    o.resolver = MapResolver({{"api.test", "127.0.0.1"}, {"localhost", "127.0.0.1"}});
    o.io_threads = 2;
    return o;
  }

  Recorder recorder;
};

// True when the peer closed the connection (a read returns 0; a time-out is not a close).
bool ClosedByPeer(RawClient& c) {
  char b[256];
  ssize_t n = 0;
  while ((n = ::recv(c.socket().native_handle(), b, sizeof b, 0)) > 0) {
  }
  return n == 0;
}

// With a budget of connections, the connections idle longest are closed to make room for a
// new one; with every connection busy, a new one is refused at once while the others go on,
// and once one has left, new ones are served again.
TEST_F(ProxyTest, ConnectionBudgetClosesTheLongestIdleThenRefuses) {
  Upstream up;
  Options o = BaseOptions();
  o.max_connections = 3;
  o.intercept = [](std::string_view) { return false; };  // tunnels below are relayed raw
  StartProxy(std::move(o));
  auto hello = [&](RawClient& c, const std::string& target) {
    c.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string r = c.ReadResponse();
    size_t body = r.find("\r\n\r\n");
    return body == std::string::npos ? r : r.substr(body + 4);
  };
  const std::string absolute = up.Base() + "/hello";
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawClient>(port));
    ASSERT_EQ(hello(*held.back(), absolute), "hello");
  }
  // A fourth connection is served; the one idle longest made room.
  held.push_back(std::make_unique<RawClient>(port));
  EXPECT_EQ(hello(*held.back(), absolute), "hello");
  EXPECT_TRUE(ClosedByPeer(*held[0]));
  EXPECT_EQ(hello(*held[1], absolute), "hello");

  // Three tunnels are busy connections: a new one is refused without a word.
  const std::string authority = "127.0.0.1:" + std::to_string(up.port());
  for (size_t i = 1; i < held.size(); ++i) {
    held[i]->Send("CONNECT " + authority + " HTTP/1.1\r\n\r\n");
    ASSERT_EQ(held[i]->ReadUntil("\r\n\r\n"), "HTTP/1.1 200 Connection Established\r\n\r\n");
  }
  {
    RawClient refused(port);
    EXPECT_TRUE(ClosedByPeer(refused));
  }
  EXPECT_EQ(hello(*held[1], "/hello"), "hello");  // inside its tunnel
  held[1]->Close();
  // The connection that left frees its place as soon as the proxy has seen it go.
  bool served = false;
  for (int tries = 0; tries < 500 && !served; ++tries) {
    RawClient next(port);
    boost::system::error_code ec;
    asio::write(next.socket(),
                asio::buffer("GET " + absolute + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), ec);
    served = !ec && next.ReadResponse().rfind("HTTP/1.1 200 ", 0) == 0;
    if (!served) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(served);
  EXPECT_EQ(hello(*held[2], "/hello"), "hello");
}

TEST_F(ProxyTest, ForwardsWithoutHopByHopHeaders) {
  Upstream up;
  StartProxy(BaseOptions());
  auto r = Curl({"-x", ProxyUrl(), "-H", "Proxy-Authorization: Basic eDp5", "-H",
                 "Connection: keep-alive, X-Keep", "-H", "X-Keep: 1", "-H", "TE: trailers", "-H",
                 "content-type: text/plain", "-d", "hello", up.Base() + "/echo"});
  ASSERT_EQ(r.code, 0) << r.out;
  ReceivedRequest got = up.Last();
  EXPECT_EQ(got.Header("Host"), "127.0.0.1:" + std::to_string(up.port()));
  EXPECT_EQ(got.Header("X-Keep"), "1");
  EXPECT_EQ(got.Header("Content-Type"), "text/plain");
  EXPECT_EQ(got.Header("Content-Length"), "5");
  EXPECT_EQ(got.body, "hello");
  for (const char* name :
       {"Connection", "Proxy-Authorization", "Proxy-Connection", "Te", "Accept-Encoding"}) {
    EXPECT_FALSE(got.Has(name)) << name;
  }
  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  const traffic::Exchange& ex = list[0];
  EXPECT_EQ(ex.origin, "proxy");
  EXPECT_EQ(ex.scheme, "http");
  EXPECT_EQ(ex.state, "completed");
  EXPECT_EQ(ex.request.method, "POST");
  EXPECT_EQ(ex.request.proto, "HTTP/1.1");
  EXPECT_EQ(ex.request.headers.count("Host"), 0u);
  EXPECT_EQ(ex.request.headers.count("Content-Type"), 1u);  // canonical name
  EXPECT_EQ(ex.request.body.inline_bytes, "hello");
  ASSERT_TRUE(ex.response.has_value());
  EXPECT_EQ(ex.response->status_code, 200);
  EXPECT_NE(ex.response->body.inline_bytes.find("X-Keep: 1"), std::string::npos);
  EXPECT_EQ(ex.client.address.rfind("127.0.0.1:", 0), 0u);
}

TEST_F(ProxyTest, UpstreamFailuresAnswer502WithPlainText) {
  Upstream up;
  StartProxy(BaseOptions());
  struct Case {
    std::string url;
    int status;
    std::string body_prefix;
  } cases[] = {
      {"http://nohost.invalid/", 502, "узел nohost.invalid не найден\n"},
      {"http://127.0.0.1:1/", 502,
       "не удалось соединиться с сервером: " + base::ErrnoText(ECONNREFUSED) + "\n"},
      {up.Base() + "/status/1000", 502, "сервер вернул недопустимый код ответа 1000\n"},
      {up.Base() + "/status/099", 502, "сервер вернул недопустимый код ответа 99\n"},
      {up.Base() + "/status/999", 999, "ok"},
      {"ftp://127.0.0.1/x", 502, "схема «ftp» не поддерживается\n"},
  };
  for (const auto& c : cases) {
    auto r = Curl({"-i", "-x", ProxyUrl(), c.url});
    ASSERT_EQ(r.code, 0) << c.url;
    std::string status_line = r.out.substr(0, r.out.find("\r\n"));
    EXPECT_NE(status_line.find(" " + std::to_string(c.status) + " "), std::string::npos)
        << status_line;
    std::string body = r.out.substr(r.out.find("\r\n\r\n") + 4);
    EXPECT_EQ(body.substr(0, c.body_prefix.size()), c.body_prefix) << c.url;
    if (c.status == 502) {
      EXPECT_NE(r.out.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
      EXPECT_NE(r.out.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    }
  }
  auto list = recorder.WaitFor(std::size(cases));
  ASSERT_EQ(list.size(), std::size(cases));
  EXPECT_EQ(list[0].failure->stage, "upstream");
  EXPECT_EQ(list[2].state, "failed");
  EXPECT_EQ(list[4].state, "completed");
  EXPECT_EQ(list[4].response->status_code, 999);
}

TEST_F(ProxyTest, SecondProxyOnTakenPortFails) {
  StartProxy(BaseOptions());
  Options o = BaseOptions();
  o.port = port;
  auto second = New(o);
  auto st = second->Start();
  ASSERT_FALSE(st.has_value());
  std::string want = "адрес 127.0.0.1:" + std::to_string(port) +
                     " занят другой программой — выберите другой порт в настройках: ";
  EXPECT_EQ(st.error().Text().substr(0, want.size()), want) << st.error().Text();
  EXPECT_NE(st.error().Text().find(base::ErrnoText(EADDRINUSE)), std::string::npos);
  // the system's reason alone, without the socket call's wording
  EXPECT_EQ(st.error().Text().find("listen tcp"), std::string::npos) << st.error().Text();
  EXPECT_EQ(st.error().Text().find("bind"), std::string::npos) << st.error().Text();
  EXPECT_FALSE(second->IsRunning());
}

TEST_F(ProxyTest, MalformedAndOversizedHeadsAreRefusedAndClosed) {
  StartProxy(BaseOptions());
  {
    RawClient c(port);
    c.Send("GET http://api.test/ HTTP/1.1\r\nHost: api.test\r\nX-Big: " +
           std::string(1100000, 'a') + "\r\n\r\n");
    std::string got = c.ReadAll();
    EXPECT_EQ(got.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u)
        << got.substr(0, 80);
  }
  {
    RawClient c(port);
    c.Send("GARBAGE\r\n\r\n");
    std::string got = c.ReadAll();
    EXPECT_EQ(got.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << got;
  }
}

TEST_F(ProxyTest, UnreadableTargetsOfEitherFormAreRefusedAndClosed) {
  StartProxy(BaseOptions());
  const std::string refusal =
      PlainTextReply(400, "Vantrell: недопустимая цель запроса", "Connection: close\r\n");
  const char* targets[] = {
      "/%zz",                 // origin form, a bad escape
      "/a%4",                 // a cut escape
      "http://api.test:8x/",  // absolute form, a bad port
      "http://api.test/%4",   // a cut escape
      "api.test/",            // no scheme
      "http:api.test/",       // no authority
      "http://[::1/",         // an unclosed bracket
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    RawClient c(port);
    c.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: api.test\r\n\r\n");
    EXPECT_EQ(c.ReadAll(), refusal);
  }
}

TEST_F(ProxyTest, KeepsClientConnectionsAndUpstreamConnections) {
  Upstream up;
  StartProxy(BaseOptions());
  RawClient c(port);
  std::string req = "GET " + up.Base() + "/hello HTTP/1.1\r\nHost: x\r\n\r\n";
  c.Send(req);
  std::string first = c.ReadResponse();
  c.Send(req);
  std::string second = c.ReadResponse();
  EXPECT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first;
  EXPECT_EQ(second.substr(second.size() - 5), "hello");
  EXPECT_EQ(up.Connections(), 1);
  // Pipelined requests are answered in order; the bytes of the second one wait in the buffer.
  c.Send(req + req);
  EXPECT_EQ(c.ReadResponse().substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(c.ReadResponse().substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

TEST_F(ProxyTest, IdleUpstreamConnectionsExpire) {
  Upstream up;
  Options o = BaseOptions();
  o.timeouts.pool_idle = 200ms;
  StartProxy(std::move(o));
  EXPECT_EQ(Curl({"-x", ProxyUrl(), up.Base() + "/hello"}).out, "hello");
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(Curl({"-x", ProxyUrl(), up.Base() + "/hello"}).out, "hello");
  EXPECT_EQ(up.Connections(), 2);
}

TEST_F(ProxyTest, InterimResponsesAreNotRelayed) {
  Upstream up;
  StartProxy(BaseOptions());
  RawClient c(port);
  c.Send("GET " + up.Base() + "/interim HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = c.ReadResponse();
  EXPECT_EQ(got, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal");
}

TEST_F(ProxyTest, ClientLeavingEndsTheUpstreamWait) {
  Upstream up;
  StartProxy(BaseOptions());
  {
    RawClient c(port);
    c.Send("GET " + up.Base() + "/slow/20000 HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(up.WaitForRequests(1));
  }
  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].failure->stage, "upstream");
  EXPECT_EQ(list[0].failure->message, "запрос отменён");
  EXPECT_LT(list[0].timing.total, 10s);
}

TEST_F(ProxyTest, LifecycleAndDefaults) {
  Upstream up;
  StartProxy(BaseOptions());  // inline limit 0 means 262144
  base::Time started = server->StartedAt();
  EXPECT_TRUE(server->Start().has_value());  // already running: nothing changes
  EXPECT_EQ(server->StartedAt(), started);
  EXPECT_EQ(Curl({"-x", ProxyUrl(), "-o", "/dev/null", up.Base() + "/big/262144"}).code, 0);
  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].response->body.storage, "inline");
  EXPECT_FALSE(list[0].response->truncated);
  ASSERT_TRUE(server->Stop(base::Context::Background()).has_value());
  EXPECT_FALSE(server->IsRunning());
  EXPECT_TRUE(server->Stop(base::Context::Background()).has_value());
  ASSERT_TRUE(server->Start().has_value());  // a stopped server starts again
  port = server->BoundPort();
  EXPECT_EQ(Curl({"-x", ProxyUrl(), up.Base() + "/hello"}).out, "hello");

  Options v6;
  v6.address = "::1";
  v6.port = 9090;
  EXPECT_EQ(New(v6)->Address(), "[::1]:9090");
}

TEST_F(ProxyTest, StopWaitsForRequestsInFlightThenForces) {
  Upstream up;
  Options o = BaseOptions();
  o.timeouts.stop_grace = 10s;
  StartProxy(std::move(o));
  CurlResult finished;
  std::thread client([&] { finished = Curl({"-x", ProxyUrl(), up.Base() + "/slow/500"}); });
  ASSERT_TRUE(up.WaitForRequests(1));
  ASSERT_TRUE(server->Stop(base::Context::Background()).has_value());
  client.join();
  EXPECT_EQ(finished.out, "slow");

  ASSERT_TRUE(server->Start().has_value());
  port = server->BoundPort();
  CurlResult forced;
  std::thread client2([&] { forced = Curl({"-x", ProxyUrl(), up.Base() + "/slow/3000"}); });
  ASSERT_TRUE(up.WaitForRequests(2));
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), 200ms);
  ASSERT_TRUE(server->Stop(ctx).has_value());
  cancel();
  client2.join();
  EXPECT_NE(forced.out, "slow");
}

TEST_F(ProxyTest, Http10ClientGetsHttp10AndNoChunking) {
  Upstream up;
  StartProxy(BaseOptions());
  RawClient c(port);
  c.Send("GET " + up.Base() + "/chunked HTTP/1.0\r\n\r\n");
  std::string got = c.ReadAll();
  EXPECT_EQ(got.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << got;
  EXPECT_EQ(got.find("Transfer-Encoding"), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.size() - 3), "abc");
}

TEST_F(ProxyTest, ChunksAResponseWithoutLength) {
  Upstream up;
  StartProxy(BaseOptions());
  RawClient c(port);
  c.Send("GET " + up.Base() + "/nolen HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = c.ReadUntil("0\r\n\r\n");
  EXPECT_NE(got.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("e\r\nno length body\r\n0\r\n\r\n"), std::string::npos) << got;
}

TEST_F(ProxyTest, RetriesOnceWhenAnIdleUpstreamConnectionWasClosed) {
  Upstream up;
  // Idle upstream connections are kept per I/O thread: with one, every request here meets
  // the connection the one before it left.
  Options o = BaseOptions();
  o.io_threads = 1;
  StartProxy(std::move(o));
  for (int i = 0; i < 3; ++i) {
    auto r = Curl({"-x", ProxyUrl(), up.Base() + "/closeidle"});
    EXPECT_EQ(r.out, "ok") << i;
    // The upstream drops the idle connection before the next request takes it.
    ASSERT_TRUE(up.WaitForClosed(i + 1));
  }
  auto list = recorder.WaitFor(3);
  for (const auto& ex : list) EXPECT_EQ(ex.state, "completed");

  // A reused connection that the upstream drops unanswered: a GET is sent again on a fresh
  // connection, a POST with a body is not.
  EXPECT_EQ(Curl({"-x", ProxyUrl(), up.Base() + "/dropnext"}).out, "ok");
  EXPECT_EQ(Curl({"-x", ProxyUrl(), up.Base() + "/hello"}).out, "hello");
  EXPECT_EQ(Curl({"-x", ProxyUrl(), up.Base() + "/dropnext"}).out, "ok");
  auto post = Curl(
      {"-x", ProxyUrl(), "-o", "/dev/null", "-w", "%{http_code}", "-d", "x", up.Base() + "/echo"});
  EXPECT_EQ(post.out, "502");
  int posts = 0;
  for (const auto& r : up.Requests()) posts += r.method == "POST";
  EXPECT_EQ(posts, 1);
}

}  // namespace
}  // namespace vantrell::proxy
