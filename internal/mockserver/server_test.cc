#include "internal/mockserver/server.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "internal/base/process.h"
#include "internal/mockserver/body_files.h"
#include "internal/platform/httpserve/framing_cases.h"
#include "internal/testing/files.h"
#include "internal/testing/test_ca.h"

namespace vantrell::mockserver {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class StringBody final : public Body {
 public:
  explicit StringBody(std::string s) : s_(std::move(s)) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, s_.size() - pos_);
    std::memcpy(buf, s_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string s_;
  size_t pos_ = 0;
};

BodyOpener Text(std::string s) {
  return [s]() -> base::Result<OpenedBody> {
    return OpenedBody{std::make_unique<StringBody>(s), static_cast<int64_t>(s.size())};
  };
}

// Collects hits and waits for a number of them, with a bound.
struct Hits {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Hit> got;
  void Add(const Hit& h) {
    std::lock_guard l(mu);
    got.push_back(h);
    cv.notify_all();
  }
  std::vector<Hit> WaitFor(size_t n) {
    std::unique_lock l(mu);
    cv.wait_for(l, std::chrono::seconds(20), [&] { return got.size() >= n; });
    return got;
  }
};

// A connection to 127.0.0.1:`port` with a 10 s read limit; -1 when it was not made.
int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One request on a fresh connection; everything the server sends until it closes (or 10 s).
std::string Raw(int port, std::string_view request, bool close_at_once = false) {
  int fd = Connect(port);
  if (fd < 0) return "connect failed";
  (void)!write(fd, request.data(), request.size());
  std::string out;
  if (!close_at_once) {
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
  }
  close(fd);
  return out;
}

std::string Curl(std::vector<std::string> args) {
  std::vector<std::string> argv = {"curl", "-s", "--max-time", "20"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = base::Run(base::Context::Background(), argv);
  return r ? r->output : r.error().Text();
}

class MockEngine : public ::testing::Test {
 protected:
  void Start(Responder respond, bool tls = true, Limits limits = {}) {
    Options o;
    o.address = "127.0.0.1";
    o.port = 0;
    o.limits = limits;
    o.respond = std::move(respond);
    o.on_hit = [this](const Hit& h) { hits.Add(h); };
    if (tls) {
      o.certificates = [this](std::span<const std::string> names) {
        return ca.issuer->ForNames(names);
      };
      o.local_names = {"localhost", "127.0.0.1", "::1"};
    }
    server = std::make_unique<Server>(std::move(o));
    auto st = server->Start(base::Context::Background());
    ASSERT_TRUE(st) << st.error().Text();
    port = server->BoundPort();
  }
  std::string Url(std::string_view scheme, std::string_view path) {
    return fmt::format("{}://localhost:{}{}", scheme, port, path);
  }

  testing::TestCa ca;
  Hits hits;
  std::unique_ptr<Server> server;
  int port = 0;
};

Responder Users() {
  return [](std::string_view method, std::string_view path) -> base::Result<Reply> {
    if (path == "/users") {
      Reply r;
      r.id = "e1";
      r.name = "users";
      r.status = 200;
      r.headers = {{"Content-Type", "application/json"},
                   {"Link", "<{{baseUrl}}/users?page=2>"},
                   {"Content-Length", "999"},
                   {"Transfer-Encoding", "chunked"},
                   {"access-control-allow-origin", "*"}};
      r.open = Text(R"({"next":"{{baseUrl}}/users?page=2"})");
      return r;
    }
    if (path == "/slow") {
      Reply r;
      r.status = 200;
      r.delay = std::chrono::seconds(30);
      return r;
    }
    if (path == "/empty") {
      Reply r;
      r.status = 204;
      r.open = []() -> base::Result<OpenedBody> { return base::Fail("opened"); };
      return r;
    }
    if (path == "/gone") return base::Fail("closed");
    (void)method;
    return base::Fail(ErrNoMatchingMock);
  };
}

TEST_F(MockEngine, ServesPlainAndTlsOnOnePortWithTheBaseAddress) {
  Start(Users());
  EXPECT_EQ(Curl({Url("http", "/users")}),
            fmt::format(R"({{"next":"http://localhost:{}/users?page=2"}})", port));
  EXPECT_EQ(Curl({"--cacert", ca.pem_path, Url("https", "/users")}),
            fmt::format(R"({{"next":"https://localhost:{}/users?page=2"}})", port));
  // Without a server name the certificate names the address the client reached.
  EXPECT_EQ(Curl({"--cacert", ca.pem_path, fmt::format("https://127.0.0.1:{}/users", port)}),
            fmt::format(R"({{"next":"https://127.0.0.1:{}/users?page=2"}})", port));
  auto got = hits.WaitFor(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(got[0].secure);
  EXPECT_TRUE(got[1].secure);
  EXPECT_EQ(got[0].outcome, "mock");
  EXPECT_EQ(got[0].mock_id, "e1");
  EXPECT_EQ(got[0].client, "127.0.0.1");

  std::string head = Curl({"-i", "-H", "Origin: http://localhost:5173", Url("http", "/users")});
  const std::string body = fmt::format(R"({{"next":"http://localhost:{}/users?page=2"}})", port);
  EXPECT_THAT(head, HasSubstr(fmt::format("Content-Length: {}\r\n", body.size())));
  EXPECT_THAT(head, Not(HasSubstr("Transfer-Encoding")));
  EXPECT_THAT(head, HasSubstr("Access-Control-Allow-Origin: *\r\n"));
  EXPECT_THAT(head, HasSubstr("Vary: Origin\r\n"));
  EXPECT_THAT(head, HasSubstr("Date: "));
  EXPECT_THAT(head, HasSubstr(fmt::format("Link: <http://localhost:{}/users?page=2>", port)));
}

// A reader that hands out at most `piece` bytes a call.
class PieceBody final : public Body {
 public:
  PieceBody(std::string s, size_t piece) : s_(std::move(s)), piece_(piece) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min({n, piece_, s_.size() - pos_});
    std::memcpy(buf, s_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string s_;
  size_t piece_;
  size_t pos_ = 0;
};

// A body read whole comes out byte for byte whatever its reader's pieces and whether the
// file grew or shrank after its size was taken; only what passes the rewriting limit is cut.
TEST(MockServerBodyFiles, ReadWholeAtEverySizeAndPiece) {
  const size_t sizes[] = {0, 1, 511, 512, 513, 65535, 65536, 65537, 200000};
  for (size_t size : sizes) {
    std::string text;
    for (size_t i = 0; text.size() < size; ++i) text += static_cast<char>('a' + i % 26);
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
      if (piece == 1 && size > 70000) continue;
      for (int64_t reported : {static_cast<int64_t>(size), static_cast<int64_t>(size / 2),
                               static_cast<int64_t>(size) + 10}) {
        BodyOpener open = [&]() -> base::Result<OpenedBody> {
          return OpenedBody{std::make_unique<PieceBody>(text, piece), reported};
        };
        auto got = LoadReplyBody(open, "http://x");
        ASSERT_TRUE(got) << got.error().Text();
        EXPECT_TRUE(got->data == text)
            << size << " bytes in pieces of " << piece << ", reported " << reported << ": got "
            << got->data.size();
        EXPECT_EQ(got->size, static_cast<int64_t>(text.size()));
      }
    }
  }
  // A body that grew past the rewriting limit is cut one byte after it.
  const std::string huge(static_cast<size_t>(kMaxSubstituted) + 100, 'z');
  BodyOpener grown = [&]() -> base::Result<OpenedBody> {
    return OpenedBody{std::make_unique<PieceBody>(huge, 1 << 20), 10};
  };
  auto cut = LoadReplyBody(grown, "http://x");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->data.size(), static_cast<size_t>(kMaxSubstituted) + 1);
}

// The go-ahead comes before the client sends its body, so the client waits for nothing; a
// reply's own Content-Encoding goes out with its body bytes.
TEST_F(MockEngine, ExpectContinueIsAnsweredAtOnceAndAReplyKeepsItsCoding) {
  Start(
      [](std::string_view, std::string_view path) -> base::Result<Reply> {
        Reply r;
        r.status = 200;
        r.headers = {{"Content-Encoding", "br"}, {"Content-Type", "text/plain"}};
        r.open = Text(std::string(path == "/br" ? "\x1b\x03\x00\xf8\x25\x14" : "plain"));
        return r;
      },
      false);
  int fd = Connect(port);
  ASSERT_GE(fd, 0);
  timeval tv{120, 0};  // a bound only: the answer is expected at once
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string head =
      "POST /br HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n";
  ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  const std::string go = "HTTP/1.1 100 Continue\r\n\r\n";
  std::string got;
  char buf[4096];
  while (got.size() < go.size()) {
    ssize_t n = read(fd, buf, go.size() - got.size());
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, go);
  ASSERT_EQ(write(fd, "hello", 5), 5);
  const std::string request2 = "GET /plain HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(write(fd, request2.data(), request2.size()), static_cast<ssize_t>(request2.size()));
  got.clear();
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fd);
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
  EXPECT_THAT(got, HasSubstr("Content-Encoding: br\r\n"));
  EXPECT_THAT(got, HasSubstr("\r\n\r\n\x1b\x03\x00\xf8\x25\x14HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(got.substr(got.size() - 5), "plain");
  // curl sends a body over 1 MiB only after the go-ahead (or after waiting a second).
  const std::string big(2 << 20, 'x');
  testing::TempDir dir;
  const std::string file = dir.path() + "/big-upload";
  std::ofstream(file, std::ios::binary) << big;
  EXPECT_EQ(Curl({"-H", "Expect: 100-continue", "--data-binary", "@" + file,
                  fmt::format("http://127.0.0.1:{}/plain", port)}),
            "plain");
  // An HTTP/1.0 client is told nothing it does not understand.
  std::string old =
      Raw(port, "POST /plain HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(old.find("100 Continue"), std::string::npos) << old;
  EXPECT_EQ(old.substr(old.size() - 5), "plain");
}

TEST_F(MockEngine, AnswersMissingEndpointsPreflightsAndUnavailableDefinitions) {
  Start(Users(), false);
  std::string missing = Curl({"-i", fmt::format("http://127.0.0.1:{}/nope?q=1", port)});
  EXPECT_THAT(missing, HasSubstr("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_THAT(missing, HasSubstr("Content-Type: application/json; charset=utf-8\r\n"));
  EXPECT_THAT(
      missing,
      HasSubstr("\r\n\r\n{\"error\":\"endpoint_not_found\",\"message\":\"У мок-сервера "
                "нет включённой ручки для GET /nope\",\"method\":\"GET\",\"path\":\"/nope\"}"));

  std::string preflight = Curl({"-i", "-X", "OPTIONS", "-H", "Origin: http://localhost:5173", "-H",
                                "Access-Control-Request-Method: PUT", "-H",
                                "Access-Control-Request-Headers: x-a", Url("http", "/nope")});
  EXPECT_THAT(preflight, HasSubstr("HTTP/1.1 204 No Content\r\n"));
  for (const char* h :
       {"Access-Control-Allow-Origin: http://localhost:5173",
        "Access-Control-Allow-Credentials: true", "Access-Control-Allow-Methods: PUT",
        "Access-Control-Allow-Headers: x-a", "Access-Control-Max-Age: 600", "Vary: Origin",
        "Vary: Access-Control-Request-Method"}) {
    EXPECT_THAT(preflight, HasSubstr(std::string(h) + "\r\n")) << h;
  }
  std::string untrusted = Curl({"-i", "-X", "OPTIONS", "-H", "Origin: null", "-H",
                                "Access-Control-Request-Method: PUT", Url("http", "/nope")});
  EXPECT_THAT(untrusted, HasSubstr("404 Not Found"));
  EXPECT_THAT(untrusted, Not(HasSubstr("Access-Control")));

  EXPECT_THAT(Curl({"-i", Url("http", "/gone")}), HasSubstr("\"mock_server_unavailable\""));
  std::string empty = Curl({"-i", Url("http", "/empty")});
  EXPECT_THAT(empty, HasSubstr("204 No Content"));
  EXPECT_THAT(empty, Not(HasSubstr("Content-Length")));

  auto got = hits.WaitFor(5);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].outcome, "missing");
  EXPECT_EQ(got[0].query, "q=1");
  EXPECT_EQ(got[1].outcome, "preflight");
  EXPECT_EQ(got[2].outcome, "missing");
  EXPECT_EQ(got[3].outcome, "unavailable");
  EXPECT_EQ(got[3].status, 503);
  EXPECT_EQ(got[4].status, 204);
}

TEST_F(MockEngine, RefusesMalformedRequestsWithoutAHit) {
  Start(Users(), false);
  for (std::string_view req :
       {"GET /users HTTP/1.1\r\n\r\n", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /users HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "NOT HTTP\r\n\r\n"}) {
    EXPECT_THAT(Raw(port, req), HasSubstr("400 Bad Request")) << req;
  }
  // HTTP/1.0 without Host takes the base address from the connection; empty lines before
  // the request line are passed over.
  std::string old = Raw(port, "\r\n\r\nGET /users HTTP/1.0\r\n\r\n");
  EXPECT_THAT(old, HasSubstr(fmt::format("http://127.0.0.1:{}/users?page=2", port)));
  // A HEAD gets the length but no body.
  std::string head = Raw(port, "HEAD /users HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(head, HasSubstr("Content-Length: 32\r\n"));
  EXPECT_THAT(head, Not(HasSubstr("next")));
  auto got = hits.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].method, "HEAD");
}

TEST_F(MockEngine, RefusesHostileFramingAndClosesWithoutAHit) {
  Start(Users(), false);
  for (const auto& c : platform::httpserve::testing::HostileCases()) {
    SCOPED_TRACE(c.name);
    std::string le = c.name == "bare_lf" ? "\n" : "\r\n";
    std::string got =
        Raw(port, "POST /users HTTP/1.1" + le + "Host: h" + le + c.head + le + c.body);
    EXPECT_EQ(got.rfind(fmt::format("HTTP/1.1 {} ", c.head_level ? c.status : 400), 0), 0u)
        << got.substr(0, 200);
    EXPECT_THAT(got, HasSubstr("Connection: close\r\n"));
  }
  // Two equal lengths are one.
  std::string equal = Raw(port,
                          "POST /users HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n"
                          "Content-Length: 2\r\nConnection: close\r\n\r\nab");
  EXPECT_EQ(equal.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << equal;
  auto got = hits.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
}

TEST_F(MockEngine, AClientLeavingDuringTheDelayEndsTheRequestAborted) {
  Start(Users(), false);
  Raw(port, "GET /slow HTTP/1.1\r\nHost: h\r\n\r\n", true);
  auto got = hits.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].outcome, "aborted");
  EXPECT_EQ(got[0].status, 0);
}

// At its budget of connections the server closes the connection idle longest to serve a
// new one; a connection answering a request is left alone.
TEST_F(MockEngine, ConnectionBudgetMakesRoomByClosingTheIdleConnection) {
  Limits limits;
  limits.connections = 2;
  Start(Users(), false, limits);
  int idle = Connect(port);
  int busy = Connect(port);
  ASSERT_GE(idle, 0);
  ASSERT_GE(busy, 0);
  const std::string slow = "GET /slow HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_EQ(write(busy, slow.data(), slow.size()), static_cast<ssize_t>(slow.size()));
  std::string got = Raw(port, "GET /users HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
  char b[64];
  EXPECT_EQ(read(idle, b, sizeof b), 0);  // closed, not timed out
  close(idle);
  close(busy);
  // The slow request's client left: its hit says so, after the served one.
  auto hit = hits.WaitFor(2);
  ASSERT_EQ(hit.size(), 2u);
  EXPECT_EQ(hit[1].outcome, "aborted");
}

TEST_F(MockEngine, KeepsOneConnectionForManyRequestsAndStopsCleanly) {
  Start(Users(), false);
  std::vector<std::string> args;
  for (int i = 0; i < 10; ++i) args.push_back(Url("http", "/users"));
  Curl(args);
  EXPECT_EQ(hits.WaitFor(10).size(), 10u);
  EXPECT_TRUE(server->IsRunning());
  ASSERT_TRUE(server->Stop(base::Context::Background()));
  EXPECT_FALSE(server->IsRunning());
  EXPECT_TRUE(server->Stop(base::Context::Background()));
  EXPECT_EQ(Raw(port, "GET / HTTP/1.1\r\nHost: h\r\n\r\n"), "connect failed");
}

TEST_F(MockEngine, InformationalRepliesAreCompletedByAnEmptyOk) {
  Start(
      [](std::string_view, std::string_view path) -> base::Result<Reply> {
        Reply r;
        r.status = path == "/switch" ? 101 : 103;
        r.headers = {{"Link", "</app.css>; rel=preload"}, {"Content-Length", "5"}};
        r.open = []() -> base::Result<OpenedBody> { return base::Fail("opened"); };
        return r;
      },
      false);
  std::string hints = Raw(port, "GET /hints HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  const size_t final_at = hints.find("HTTP/1.1 200 OK\r\n");
  ASSERT_NE(final_at, std::string::npos) << hints;
  EXPECT_EQ(hints.rfind("HTTP/1.1 103 Early Hints\r\n", 0), 0u) << hints;
  const std::string interim = hints.substr(0, final_at);
  const std::string last = hints.substr(final_at);
  EXPECT_THAT(interim, HasSubstr("Link: </app.css>; rel=preload\r\n"));
  EXPECT_THAT(interim, Not(HasSubstr("Content-Length")));
  EXPECT_THAT(last, HasSubstr("Link: </app.css>; rel=preload\r\n"));
  EXPECT_THAT(last, HasSubstr("Content-Length: 0\r\n"));
  EXPECT_TRUE(last.ends_with("\r\n\r\n")) << last;
  // curl takes the interim answer and keeps the connection for the next request.
  EXPECT_EQ(Curl({"-o", "/dev/null", "-w", "%{http_code} %{num_connects} ", Url("http", "/a"),
                  Url("http", "/b")}),
            "200 1 200 0 ");
  // An HTTP/1.0 client gets no interim answer.
  EXPECT_EQ(Raw(port, "GET /hints HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  // After "101 Switching Protocols" the connection ends.
  std::string switched = Raw(port, "GET /switch HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(switched.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << switched;
  EXPECT_THAT(switched, HasSubstr("Connection: close\r\n"));
  auto got = hits.WaitFor(5);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].status, 103);
  EXPECT_EQ(got[0].outcome, "mock");
  EXPECT_EQ(got[4].status, 101);
}

// A body that holds its reader at `gate` after the first read, once `waiting` is told.
class GatedBody final : public Body {
 public:
  GatedBody(std::string data, std::shared_ptr<std::promise<void>> waiting,
            std::shared_future<void> gate)
      : data_(std::move(data)), waiting_(std::move(waiting)), gate_(std::move(gate)) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    if (read_once_ && waiting_) {
      waiting_->set_value();
      waiting_.reset();
      gate_.wait();
    }
    read_once_ = true;
    return data_.Read(buf, n);
  }

 private:
  StringBody data_;
  bool read_once_ = false;
  std::shared_ptr<std::promise<void>> waiting_;
  std::shared_future<void> gate_;
};

TEST_F(MockEngine, LargeBodiesStreamUnchangedWithoutHoldingUpOtherRequests) {
  constexpr size_t kLimit = 8 * 1024 * 1024;
  auto body_of = [](size_t size) { return "{{baseUrl}}" + std::string(size - 11, 'x'); };
  auto waiting = std::make_shared<std::promise<void>>();
  std::future<void> blocked = waiting->get_future();
  std::promise<void> open_gate;
  std::shared_future<void> gate = open_gate.get_future().share();
  Limits one_thread;
  one_thread.threads = 1;
  Start(
      [&](std::string_view, std::string_view path) -> base::Result<Reply> {
        Reply r;
        if (path == "/gated") {
          r.open = [&]() -> base::Result<OpenedBody> {
            return OpenedBody{std::make_unique<GatedBody>(body_of(kLimit + 1), waiting, gate),
                              static_cast<int64_t>(kLimit + 1)};
          };
        } else if (path == "/small") {
          r.open = Text("small");
        } else {
          r.open = Text(body_of(path == "/at-limit" ? kLimit : kLimit + 1));
        }
        return r;
      },
      false, one_thread);

  std::string at_limit =
      Raw(port, "GET /at-limit HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(at_limit, HasSubstr(fmt::format("Content-Length: {}\r\n", kLimit - 11 + 8)));
  EXPECT_THAT(at_limit, HasSubstr("\r\n\r\nhttp://hxxx"));
  std::string over = Raw(port, "GET /over HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(over, HasSubstr(fmt::format("Content-Length: {}\r\n", kLimit + 1)));
  EXPECT_EQ(over.substr(over.find("\r\n\r\n") + 4), body_of(kLimit + 1));

  // While the one I/O thread's answer waits for its body file, another request is served.
  auto gated = std::async(std::launch::async, [&] {
    return Raw(port, "GET /gated HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  });
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // A small answer, so that the waiting client's read timeout is never what ends its wait.
  EXPECT_THAT(Raw(port, "GET /small HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"),
              HasSubstr("200 OK"));
  open_gate.set_value();
  std::string streamed = gated.get();
  EXPECT_EQ(streamed.substr(streamed.find("\r\n\r\n") + 4), body_of(kLimit + 1));
}

TEST_F(MockEngine, ABusyPortIsReportedByItsNumber) {
  Start(Users(), false);
  Options o;
  o.port = port;
  Server second(std::move(o));
  auto st = second.Start(base::Context::Background());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), fmt::format("порт {} занят другой программой", port));
  ASSERT_NE(st.error().Payload<ListenError>(), nullptr);
}

TEST(MockEngineOrigin, TrustsLocalPagesOnly) {
  struct Case {
    const char* origin;
    bool trusted;
  };
  for (const Case& c : std::initializer_list<Case>{{"http://localhost:5173", true},
                                                   {"https://app.localhost", true},
                                                   {"http://printer.local", true},
                                                   {"http://192.168.1.10", true},
                                                   {"http://[::1]:8080", true},
                                                   {"http://10.1.2.3", true},
                                                   {"http://172.20.0.1", true},
                                                   {"http://169.254.1.1", true},
                                                   {"http://[fe80::1]", true},
                                                   {"http://[fd00::1]", true},
                                                   {"http://example.com", false},
                                                   {"http://8.8.8.8", false},
                                                   {"http://localhost.", false},
                                                   {"null", false},
                                                   {"file://", false}}) {
    EXPECT_EQ(TrustedOrigin(c.origin), c.trusted) << c.origin;
  }
}

}  // namespace
}  // namespace vantrell::mockserver
