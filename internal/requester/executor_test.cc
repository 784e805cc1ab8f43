// The executor against real servers on loopback: phases, redirects, limits, failures, bodies.
#include "internal/requester/executor.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "internal/base/syserr.h"
#include "internal/testing/file_spool.h"
#include "internal/testing/files.h"
#include "internal/testing/test_ca.h"
#include "internal/testing/upstream.h"

namespace vantrell::requester {
namespace {

using domain::apiclient::KeyValue;
using domain::apiclient::Request;
using domain::apiclient::Variable;
using vantrell::testing::Upstream;

constexpr std::string_view kAgent = "Vantrell/0.9.0";

Executor ClientExecutor() { return Executor(std::string(kAgent), 5242880); }

Request Get(const std::string& url, int64_t timeout_ms = 10000) {
  Request r;
  r.method = "GET";
  r.url = url;
  r.settings.timeout_ms = timeout_ms;
  return r;
}

Result Send(const Executor& e, const Request& r,
            std::shared_ptr<platform::capture::Spool> spool = nullptr,
            const base::Context& ctx = base::Context::Background()) {
  auto res = e.Execute(ctx, r, {}, std::move(spool));
  EXPECT_TRUE(res.has_value()) << res.error().Text();
  return res ? *res : Result{};
}

std::string FailureOf(const Result& r) {
  return r.exchange.failure ? r.exchange.failure->stage + ": " + r.exchange.failure->message : "";
}

// A hostile peer on loopback: every connection gets `reply` once the request head is in
// (or at once), then the connection closes.
class RawPeer {
 public:
  explicit RawPeer(std::string reply, bool wait_for_head = true)
      : reply_(std::move(reply)), wait_(wait_for_head) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawPeer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char buf[4096];
      while (wait_ && got.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      for (size_t off = 0; off < reply_.size();) {
        ssize_t n = ::write(c, reply_.data() + off, reply_.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::shutdown(c, SHUT_WR);
      while (::read(c, buf, sizeof buf) > 0) {
      }
      ::close(c);
    }
  }

  std::string reply_;
  bool wait_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Executor, HostilePeersFailWithTheirStageNamed) {
  struct Case {
    std::string name;
    std::string reply;
    std::string want;  // stage and message
  } cases[] = {
      {"a head line over libcurl's buffer",
       "HTTP/1.1 200 OK\r\nX-Big: " + std::string(150000, 'a') + "\r\n\r\n",
       "request: заголовок ответа: строка заголовка длиннее 100 КиБ"},
      {"no HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n",
       "request: заголовок ответа: сервер ответил не по протоколу HTTP"},
      {"a bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n",
       "body: тело ответа: связь с сервером прервалась или тело пришло с нарушением разбивки на "
       "части"},
      {"nothing", "", "request: заголовок ответа: сервер закрыл соединение, ничего не ответив"},
      {"a short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
       "body: тело ответа: соединение закрылось раньше, чем пришло всё тело"},
      {"a head cut inside a name", "HTTP/1.1 200 OK\r\nContent-Le",
       "request: заголовок ответа: сервер закрыл соединение, не дослав заголовок ответа"},
      {"a body that is no gzip",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 8\r\n\r\nnot gzip",
       "body: тело ответа: данные gzip повреждены, распаковать тело не удалось"},
  };
  for (const Case& c : cases) {
    RawPeer peer(c.reply);
    Result r = Send(ClientExecutor(), Get(peer.Base() + "/x"));
    EXPECT_EQ(FailureOf(r), c.want) << c.name;
    EXPECT_EQ(r.exchange.state, "failed") << c.name;
    const auto& t = r.exchange.timing;
    // the connection stood; no byte of a head arrived unless the failure is in the body
    EXPECT_GT(t.connect.count(), 0) << c.name;
    EXPECT_EQ(t.tls.count(), 0) << c.name;
    if (r.exchange.failure && r.exchange.failure->stage == "request") {
      EXPECT_FALSE(r.exchange.response.has_value()) << c.name;
    }
  }
}

TEST(Executor, TheResponseKeepsEveryHeaderTheServerSent) {
  struct Case {
    std::string name;
    std::string reply;
    std::vector<std::string> headers;  // each "Name: value" recorded
    std::string body;
  } cases[] = {
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-T\r\n\r\n"
       "3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n",
       {"Transfer-Encoding: chunked", "Trailer: X-T"},
       "abc"},
      {"a length beside chunks",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\nok\r\n0\r\n\r\n",
       {"Content-Length: 99", "Transfer-Encoding: chunked"},
       "ok"},
      {"gzip that fails to decode",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 8\r\nX-A: 1\r\n\r\n"
       "not gzip",
       {"Content-Encoding: gzip", "Content-Length: 8", "X-A: 1"},
       ""},
  };
  for (const Case& c : cases) {
    RawPeer peer(c.reply);
    Result r = Send(ClientExecutor(), Get(peer.Base() + "/x"));
    ASSERT_TRUE(r.exchange.response.has_value()) << c.name;
    const auto& h = r.exchange.response->headers;
    for (const std::string& line : c.headers) {
      size_t colon = line.find(": ");
      EXPECT_EQ(h.Get(line.substr(0, colon)), line.substr(colon + 2)) << c.name;
    }
    EXPECT_EQ(r.exchange.response->body.inline_bytes, c.body) << c.name;
  }
  // A body the client asked for in gzip and decoded loses the coding and length it no
  // longer has; the headers read with the stored bytes must fit them.
  Upstream up;
  Result gz = Send(ClientExecutor(), Get(up.Base() + "/gzip"));
  ASSERT_EQ(gz.exchange.state, "completed") << FailureOf(gz);
  EXPECT_EQ(gz.exchange.response->body.inline_bytes, "привет");
  EXPECT_FALSE(gz.exchange.response->headers.contains("Content-Encoding"));
}

TEST(Executor, TheTypedQueryReachesTheServerAsTyped) {
  Upstream up;
  Request r = Get(up.Base() + "/echo?b=2&a=1&q=a%20b&flag");
  r.query = {KeyValue{"z", "a b", true, ""}};
  Result res = Send(ClientExecutor(), r);
  ASSERT_EQ(res.exchange.state, "completed") << FailureOf(res);
  EXPECT_EQ(up.Last().target, "/echo?b=2&a=1&q=a%20b&flag&z=a+b");
  EXPECT_EQ(res.exchange.request.url->raw_query, "b=2&a=1&q=a%20b&flag&z=a+b");
}

TEST(Executor, PlainGetRecordsPhasesAndTheHeadersAsBuilt) {
  Upstream up;
  Result r = Send(ClientExecutor(), Get(up.Base() + "/hello"));
  const auto& ex = r.exchange;
  ASSERT_EQ(ex.state, "completed") << FailureOf(r);
  EXPECT_EQ(ex.origin, "client");
  EXPECT_EQ(ex.client.address, "Vantrell");
  EXPECT_EQ(ex.id.size(), 36u);
  EXPECT_EQ(ex.timing.dns.count(), 0);
  EXPECT_EQ(ex.timing.tls.count(), 0);
  EXPECT_GT(ex.timing.connect.count(), 0);
  EXPECT_GE(ex.timing.total, ex.timing.time_to_first_byte);
  EXPECT_EQ(ex.request.proto, "HTTP/1.1");
  EXPECT_EQ(ex.request.headers, (domain::traffic::Header{{"User-Agent", {std::string(kAgent)}}}));
  ASSERT_TRUE(ex.response.has_value());
  EXPECT_EQ(ex.response->status_code, 200);
  EXPECT_EQ(ex.response->proto, "HTTP/1.1");
  EXPECT_EQ(ex.response->body.inline_bytes, "hello");
  EXPECT_TRUE(r.certificate_expires.IsZero());
  auto seen = up.Last();
  EXPECT_EQ(seen.Header("User-Agent"), kAgent);
  EXPECT_EQ(seen.Header("Accept-Encoding"), "gzip");
  EXPECT_FALSE(seen.Has("Accept"));
  EXPECT_FALSE(seen.Has("Expect"));
}

TEST(Executor, SendsOverIpv6AndWithABody) {
  Upstream up(nullptr, "::1");
  Request r = Get(up.Base() + "/echo");
  r.method = "POST";
  r.body.mode = "json";
  r.body.text = "{\"a\":{{v}}}";
  r.headers = {{"X-Empty", "", true, ""}};
  auto res =
      ClientExecutor().Execute(base::Context::Background(), r, {{"v", "1", true, false}}, nullptr);
  ASSERT_TRUE(res.has_value());
  ASSERT_EQ(res->exchange.state, "completed") << FailureOf(*res);
  EXPECT_EQ(res->exchange.request.body.inline_bytes, "{\"a\":1}");
  EXPECT_EQ(res->exchange.request.body.storage, "inline");
  auto seen = up.Last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, "{\"a\":1}");
  EXPECT_EQ(seen.Header("Content-Type"), "application/json");
  EXPECT_TRUE(seen.Has("X-Empty"));
}

// A request handed over whole gives its body to the send without a copy: every byte arrives,
// the record holds the same bytes, a redirect that keeps the body repeats it and one that
// drops it sends none.
TEST(Executor, ATakenRequestSendsItsBodyByteForByte) {
  Upstream up;
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  struct Case {
    std::string method;
    std::string path;
    std::string text;
    std::vector<Variable> variables;
    std::string sent;
    std::vector<std::string> arrived;  // the body of each request of the chain
  } cases[] = {
      {" post ", "/echo", big, {}, big, {big}},
      {"PUT",
       "/goto?" + up.Base() + "/echo",
       "a{{v}}b",
       {{"v", "1", true, false}},
       "a1b",
       {"a1b", "a1b"}},
      {"POST", "/hop/1", big, {}, big, {big, ""}},
      {"POST", "/echo", "", {}, "", {""}},
  };
  for (auto& c : cases) {
    Request r = Get(up.Base() + c.path);
    r.method = c.method;
    r.body.mode = "text";
    r.body.text = c.text;
    r.settings.follow_redirects = true;
    const size_t before = up.Requests().size();
    auto res =
        ClientExecutor().Execute(base::Context::Background(), std::move(r), c.variables, nullptr);
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    ASSERT_EQ(res->exchange.state, "completed") << c.path << ": " << FailureOf(*res);
    EXPECT_TRUE(res->exchange.request.body.inline_bytes == c.sent) << c.path;
    EXPECT_EQ(res->exchange.request.body.size, static_cast<int64_t>(c.sent.size())) << c.path;
    auto seen = up.Requests();
    ASSERT_EQ(seen.size(), before + c.arrived.size()) << c.path;
    for (size_t i = 0; i < c.arrived.size(); ++i) {
      EXPECT_TRUE(seen[before + i].body == c.arrived[i])
          << c.path << " request " << i << ": " << seen[before + i].body.size() << " bytes";
    }
  }
}

TEST(Executor, Redirects) {
  Upstream up;
  Request r = Get(up.Base() + "/hop/10");
  r.settings.follow_redirects = true;
  Result ten = Send(ClientExecutor(), r);
  EXPECT_EQ(FailureOf(ten), "request: Get \"/hop/0\": превышено число перенаправлений (10)");
  EXPECT_FALSE(ten.exchange.response.has_value());

  r.url = up.Base() + "/hop/9";
  Result nine = Send(ClientExecutor(), r);
  ASSERT_EQ(nine.exchange.state, "completed") << FailureOf(nine);
  EXPECT_EQ(nine.exchange.response->body.inline_bytes, "done");
  EXPECT_GT(nine.exchange.timing.total, nine.exchange.timing.time_to_first_byte);
  EXPECT_EQ(nine.exchange.request.url->escaped_path, "/hop/9");

  r.url = up.Base() + "/to-ftp";
  Result ftp = Send(ClientExecutor(), r);
  EXPECT_EQ(FailureOf(ftp),
            "request: Get \"ftp://h/\": поддерживаются только адреса http и https, получено "
            "\"ftp\"");

  r.url = up.Base() + "/found";
  r.settings.follow_redirects = false;
  Result found = Send(ClientExecutor(), r);
  ASSERT_EQ(found.exchange.state, "completed");
  EXPECT_EQ(found.exchange.response->status_code, 302);
  EXPECT_EQ(found.exchange.response->headers.Get("Location"), "/hello");
  EXPECT_EQ(found.exchange.response->body.inline_bytes, "moved");

  // As curl -L -d sends it: after a 302 a GET without body, type or a made-up Referer; the
  // user's own Referer goes along.
  Request post = Get(up.Base() + "/found");
  post.method = "POST";
  post.settings.follow_redirects = true;
  post.body.mode = "form";
  post.body.form = {KeyValue{"a", "1", true, ""}};
  Result moved = Send(ClientExecutor(), post);
  ASSERT_EQ(moved.exchange.state, "completed") << FailureOf(moved);
  auto hello = up.Last();
  EXPECT_EQ(hello.method, "GET");
  EXPECT_EQ(hello.target, "/hello");
  EXPECT_FALSE(hello.Has("Content-Type"));
  EXPECT_FALSE(hello.Has("Referer"));
  post.headers = {KeyValue{"Referer", "https://from.user/", true, ""}};
  Send(ClientExecutor(), post);
  EXPECT_EQ(up.Last().Header("Referer"), "https://from.user/");
}

TEST(Executor, ARedirectToAnotherHostLeavesTheCredentialsBehind) {
  Upstream v4;
  Upstream v6(nullptr, "::1");
  Request r = Get(v4.Base() + "/goto?" + v4.Base() + "/goto?" + v6.Base() + "/echo");
  r.method = "PUT";
  r.body.mode = "text";
  r.body.text = "payload";
  r.settings.follow_redirects = true;
  r.headers = {{"Cookie", "c=1", true, ""}, {"X-Keep", "1", true, ""}};
  r.auth.type = "apikey";
  r.auth.key = "x-api-key";
  r.auth.value = "secret";
  Result res = Send(ClientExecutor(), r);
  ASSERT_EQ(res.exchange.state, "completed") << FailureOf(res);
  auto same = v4.Requests();
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[1].Header("X-Api-Key"), "secret");  // the same host keeps them
  EXPECT_EQ(same[1].Header("Cookie"), "c=1");
  EXPECT_EQ(same[1].method, "PUT");  // 307 repeats method and body
  EXPECT_EQ(same[1].body, "payload");
  ASSERT_EQ(res.exchange.response->status_code, 200);
  auto other = v6.Last();
  EXPECT_EQ(other.method, "PUT");
  EXPECT_FALSE(other.Has("X-Api-Key"));
  EXPECT_FALSE(other.Has("Cookie"));
  EXPECT_EQ(other.Header("X-Keep"), "1");
  EXPECT_FALSE(other.Has("Referer"));  // as curl, no Referer is made up
}

TEST(Executor, TimeOutsAndAStalledBody) {
  Upstream up;
  Result slow = Send(ClientExecutor(), Get(up.Base() + "/slow/1000", 200));
  EXPECT_EQ(FailureOf(slow), "request: сервер не ответил за 200 мс");
  EXPECT_FALSE(slow.exchange.response.has_value());

  Result stalled = Send(ClientExecutor(), Get(up.Base() + "/stall", 200));
  EXPECT_EQ(FailureOf(stalled), "body: сервер не ответил за 200 мс");
  ASSERT_TRUE(stalled.exchange.response.has_value());
  EXPECT_EQ(stalled.exchange.response->status_code, 200);
  EXPECT_EQ(stalled.exchange.response->headers.Get("Content-Length"), "100");
  EXPECT_EQ(stalled.exchange.response->body.inline_bytes, "hello");

  // A passed deadline of the caller is a time-out too, not a cancel.
  auto [ctx, cancel] =
      base::Context::WithTimeout(base::Context::Background(), std::chrono::milliseconds(100));
  Result caller = Send(ClientExecutor(), Get(up.Base() + "/slow/1000", 30000), nullptr, ctx);
  cancel();
  EXPECT_EQ(FailureOf(caller), "request: сервер не ответил за 30000 мс");

  // An unbounded "timeoutMs" saturates instead of overflowing.
  Result unbounded = Send(ClientExecutor(), Get(up.Base() + "/hello", LLONG_MAX));
  EXPECT_EQ(unbounded.exchange.state, "completed") << FailureOf(unbounded);
}

TEST(Executor, ConnectionRefusedAndCancel) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);  // bound, never listened: nothing answers there now
  Result refused = Send(ClientExecutor(), Get("http://127.0.0.1:" + std::to_string(port) + "/"));
  EXPECT_EQ(FailureOf(refused), "request: не удалось соединиться с сервером: соединение: " +
                                    base::ErrnoText(ECONNREFUSED));

  Upstream up;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::thread canceller([&up, cancel = cancel] {
    up.WaitForRequests(1);
    cancel();
  });
  Result cancelled = Send(ClientExecutor(), Get(up.Base() + "/slow/20000", 30000), nullptr, ctx);
  canceller.join();
  EXPECT_EQ(FailureOf(cancelled), "request: запрос отменён");
}

TEST(Executor, ResponseBodies) {
  Upstream up;
  Result gz = Send(ClientExecutor(), Get(up.Base() + "/gzip"));
  ASSERT_EQ(gz.exchange.state, "completed") << FailureOf(gz);
  EXPECT_EQ(gz.exchange.response->body.inline_bytes, "привет");
  EXPECT_FALSE(gz.exchange.response->headers.contains("Content-Encoding"));
  EXPECT_FALSE(gz.exchange.response->headers.contains("Content-Length"));

  vantrell::testing::TempDir dir("vt-exec");
  auto spool = std::make_shared<vantrell::testing::FileSpool>(dir.path());
  Result six = Send(ClientExecutor(), Get(up.Base() + "/big/6291456", 60000), spool);
  ASSERT_EQ(six.exchange.state, "completed") << FailureOf(six);
  EXPECT_EQ(six.exchange.response->body.storage, "file");
  EXPECT_FALSE(six.exchange.response->truncated);
  EXPECT_EQ(vantrell::testing::ReadAll(dir.At(six.exchange.response->body.ref)).size(), 6291456u);

  Result sixty = Send(ClientExecutor(), Get(up.Base() + "/big/62914560", 120000), spool);
  ASSERT_EQ(sixty.exchange.state, "completed") << FailureOf(sixty);
  EXPECT_TRUE(sixty.exchange.response->truncated);
  EXPECT_EQ(sixty.exchange.response->body.size, 62914560);
  EXPECT_EQ(vantrell::testing::ReadAll(dir.At(sixty.exchange.response->body.ref)).size(),
            52428800u);

  Result monitor = Send(ClientExecutor().WithBodyLimit(1048576), Get(up.Base() + "/big/2097152"));
  ASSERT_EQ(monitor.exchange.state, "completed") << FailureOf(monitor);
  EXPECT_EQ(monitor.exchange.response->body.storage, "inline");
  EXPECT_EQ(monitor.exchange.response->body.inline_bytes.size(), 1048576u);
  EXPECT_TRUE(monitor.exchange.response->truncated);

  Result endless = Send(ClientExecutor(), Get(up.Base() + "/endless-head"));
  EXPECT_EQ(FailureOf(endless), "request: заголовки ответа длиннее 10 МиБ");
}

TEST(Executor, BuildFailuresSendNothing) {
  Upstream up;
  Request r = Get(up.Base() + "/hello");
  r.headers = {{"X-Id", "{{id}}", true, ""}};
  auto res = ClientExecutor().Execute(base::Context::Background(), r,
                                      {{"id", "1\nInjected: yes", true, false}}, nullptr);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Text(), "значение заголовка X-Id содержит управляющие символы");
  EXPECT_EQ(up.Connections(), 0);
}

TEST(Executor, ConcurrentSendsShareOneExecutor) {
  Upstream up;
  Executor e = ClientExecutor();
  std::vector<std::thread> threads;
  std::atomic<int> completed{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto res = e.Execute(base::Context::Background(), Get(up.Base() + "/hello"), {}, nullptr);
      if (res && res->exchange.state == "completed") ++completed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(completed, 8);
  EXPECT_EQ(up.Connections(), 8);
}

TEST(Executor, Https) {
  vantrell::testing::TestCa ca;
  auto leaf = ca.issuer->ForNames(std::vector<std::string>{"127.0.0.1"});
  ASSERT_TRUE(leaf.has_value());
  Upstream up((*leaf)->ServerContext());
  Result untrusted = Send(ClientExecutor(), Get(up.Base("https") + "/hello"));
  EXPECT_EQ(FailureOf(untrusted),
            "request: сервер предъявил сертификат, которому нельзя доверять. Если это ваш "
            "тестовый стенд, отключите проверку сертификата в настройках запроса");
  // The connection stood and the handshake ran until the refusal; no answer came.
  EXPECT_GT(untrusted.exchange.timing.connect.count(), 0);
  EXPECT_GT(untrusted.exchange.timing.tls.count(), 0);
  EXPECT_EQ(untrusted.exchange.timing.time_to_first_byte.count(), 0);

  Result insecure = [&] {
    Request r = Get(up.Base("https") + "/hello");
    r.settings.insecure_tls = true;
    return Send(ClientExecutor(), r);
  }();
  EXPECT_EQ(insecure.exchange.state, "completed") << FailureOf(insecure);

  Result trusted =
      Send(ClientExecutor().WithTestAuthority(ca.pem_path), Get(up.Base("https") + "/hello"));
  ASSERT_EQ(trusted.exchange.state, "completed") << FailureOf(trusted);
  EXPECT_EQ(trusted.exchange.scheme, "https");
  EXPECT_GT(trusted.exchange.timing.tls.count(), 0);
  EXPECT_EQ(trusted.certificate_expires.Unix(),
            std::chrono::duration_cast<std::chrono::seconds>((*leaf)->NotAfter().time_since_epoch())
                .count());
}

}  // namespace
}  // namespace vantrell::requester
