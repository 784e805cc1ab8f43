// Forwarding against a fake upstream client: what the engine hands over (the request without
// its hop-by-hop fields, the body), what it makes of each answer or failure, when it gives a
// connection back for reuse, and that a client leaving stops a long upstream wait.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "internal/proxy/engine.h"
#include "internal/proxy/memory_stream.h"
#include "internal/proxy/proxy_testing.h"
#include "internal/proxy/upstream_client.h"
#include "internal/proxy/upstream_error.h"

namespace vantrell::proxy {
namespace {

using namespace std::chrono_literals;
namespace asio = io::asio;
namespace traffic = domain::traffic;

// Answers every request with the scripted bytes, or fails it, or holds it until the
// exchange is interrupted; records what it was given.
class FakeUpstream final : public UpstreamSide {
 public:
  struct Sent {
    std::string method, url, host, body;
    Header headers;
    int64_t length = 0;
  };
  std::string answer;
  std::optional<base::Error> failure;
  bool hold = false;

  asio::awaitable<base::Result<std::unique_ptr<UpstreamConn>>> Dial(std::string, std::string,
                                                                    std::string, std::string,
                                                                    io::Interrupt&) override {
    co_return base::Fail(OtherError("no dialling here"));
  }

  asio::awaitable<base::Result<std::unique_ptr<Roundtrip>>> Send(std::string, OutRequest& rq,
                                                                 io::Interrupt& in) override {
    auto ex = co_await asio::this_coro::executor;
    Sent s{rq.method, rq.url.String(), rq.host, "", rq.headers, rq.length};
    if (rq.body != nullptr) {
      char chunk[4096];
      for (;;) {
        auto r = co_await rq.body->Read(asio::buffer(chunk));
        if (r.err || r.eof) break;
        s.body.append(chunk, r.n);
      }
      rq.body->Close();
    }
    {
      std::lock_guard lock(mu_);
      sent_.push_back(std::move(s));
      cv_.notify_all();
    }
    if (hold) {
      io::Event interrupted(ex);
      auto hook = in.OnFire([&interrupted] { interrupted.Set(); });
      co_await interrupted.Wait();
      co_return base::Fail(OtherError(std::string(kTextCanceled)));
    }
    if (failure) co_return base::Fail(*failure);
    auto rt = std::make_unique<Roundtrip>();
    rt->conn = std::make_unique<UpstreamConn>();
    rt->conn->stream = std::make_unique<MemoryStream>(ex, std::vector<std::string_view>{answer});
    auto st = co_await ReadResponseHead(*rt, rq.method == "HEAD");
    if (!st) co_return base::Fail(st.error());
    co_return rt;
  }

  asio::awaitable<void> Finish(std::unique_ptr<Roundtrip> rt, bool clean,
                               io::tcp::socket*) override {
    bool reusable = clean && rt && rt->parser && rt->parser->is_done();
    // Finishing takes a turn of the executor, as the real client's may.
    auto ex = co_await asio::this_coro::executor;
    co_await asio::post(ex, asio::use_awaitable);
    std::lock_guard lock(mu_);
    finished_.push_back(reusable);
  }

  std::vector<Sent> WaitSent(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return sent_.size() >= n; });
    return sent_;
  }
  std::vector<bool> Finished() {
    std::lock_guard lock(mu_);
    return finished_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Sent> sent_;
  std::vector<bool> finished_;
};

class FakeUpstreamTest : public ::testing::Test {
 protected:
  void Start() {
    Options o;
    o.address = "127.0.0.1";
    o.sink = recorder.Sink();
    o.io_threads = 1;
    engine = std::make_unique<Engine>(std::move(o));
    engine->UseUpstream(fake);
    auto st = engine->Start(base::Context::Background());
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    port = engine->BoundPort();
  }
  void Stop() {
    if (engine) {
      EXPECT_TRUE(engine->Stop(base::Context::Background()).has_value());
    }
    engine.reset();
  }
  void TearDown() override { Stop(); }

  std::shared_ptr<FakeUpstream> fake = std::make_shared<FakeUpstream>();
  testing::Recorder recorder;
  std::unique_ptr<Engine> engine;
  int port = 0;
};

TEST_F(FakeUpstreamTest, HandsOverTheRequestAndRelaysTheAnswerOnAKeptConnection) {
  fake->answer =
      "HTTP/1.1 201 Created\r\nContent-Length: 2\r\nConnection: keep-alive\r\n"
      "Keep-Alive: timeout=5\r\nX-Up: u\r\n\r\nok";
  Start();
  testing::RawClient c(port);
  const std::string request =
      "POST http://api.test/p?q=1 HTTP/1.1\r\nHost: api.test\r\nConnection: keep-alive\r\n"
      "Keep-Alive: 5\r\nProxy-Authorization: Basic eA==\r\nTe: trailers\r\nX-Keep: 1\r\n"
      "Content-Length: 5\r\n\r\nhello";
  for (int round = 1; round <= 2; ++round) {
    c.Send(request);
    EXPECT_EQ(c.ReadResponse(), "HTTP/1.1 201 Created\r\nContent-Length: 2\r\nX-Up: u\r\n\r\nok");
    auto sent = fake->WaitSent(round);
    ASSERT_EQ(sent.size(), static_cast<size_t>(round));
    const auto& s = sent.back();
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.url, "http://api.test/p?q=1");
    EXPECT_EQ(s.host, "api.test");
    EXPECT_EQ(s.body, "hello");
    EXPECT_EQ(s.length, 5);
    EXPECT_EQ(s.headers, (Header{{"Content-Length", {"5"}}, {"X-Keep", {"1"}}}));
  }
  auto list = recorder.WaitFor(2);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].state, traffic::kStateCompleted);
  // The record keeps the fields as the client sent them.
  EXPECT_EQ(list[0].request.headers.Get("Proxy-Authorization"), "Basic eA==");
  EXPECT_EQ(list[0].response->headers.Get("X-Up"), "u");
  EXPECT_EQ(fake->Finished(), (std::vector<bool>{true, true}));
}

TEST_F(FakeUpstreamTest, BodiesOfAnyLengthArriveWholeOnAKeptConnection) {
  // Lengths on both sides of the writer's 4 KiB buffer, which a short body joins with the
  // head; requests sent one by one and two at once, which the keep-alive loop finds behind
  // an empty and behind a filled read buffer.
  const size_t lengths[] = {0, 1, 1024, 3900, 4096, 5000, 70000};
  const std::string request = "GET http://api.test/b HTTP/1.1\r\nHost: api.test\r\n\r\n";
  size_t recorded = 0;
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    std::string body;
    for (size_t i = 0; i < length; ++i) body.push_back(static_cast<char>('a' + i % 26));
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    fake = std::make_shared<FakeUpstream>();
    fake->answer = head + body;
    Start();
    testing::RawClient c(port);
    c.Send(request);
    EXPECT_EQ(c.ReadResponse(), head + body);
    c.Send(request + request);
    EXPECT_EQ(c.ReadResponse(), head + body);
    EXPECT_EQ(c.ReadResponse(), head + body);
    recorded += 3;
    auto list = recorder.WaitFor(recorded);
    ASSERT_EQ(list.size(), recorded);
    for (size_t i = recorded - 3; i < recorded; ++i) {
      EXPECT_EQ(list[i].state, traffic::kStateCompleted);
      ASSERT_TRUE(list[i].response.has_value());
      EXPECT_EQ(list[i].response->body.size, static_cast<int64_t>(length));
    }
    Stop();
    EXPECT_EQ(fake->Finished(), (std::vector<bool>{true, true, true}));
  }
}

TEST_F(FakeUpstreamTest, FailuresAnswer502AndAreRecorded) {
  struct Case {
    const char* name;
    std::string answer;
    std::optional<base::Error> failure;
    std::string text;  // the reply's body and the recorded failure
    std::string stage;
  } cases[] = {
      {"the upstream cannot be reached", "", NetworkError("connection refused"),
       DescribeUpstreamError(NetworkError("connection refused")), "upstream"},
      {"a status outside three digits",
       "HTTP/1.1 1000 Odd\r\nContent-Length: 0\r\n\r\n",
       {},
       "сервер вернул недопустимый код ответа 1000",
       "upstream"},
      {"a body that breaks its chunked framing before anything was relayed",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       {},
       "",
       "body"},
  };
  size_t recorded = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake = std::make_shared<FakeUpstream>();
    fake->answer = c.answer;
    fake->failure = c.failure;
    Start();
    testing::RawClient client(port);
    client.Send("GET http://api.test/x HTTP/1.1\r\nHost: api.test\r\n\r\n");
    std::string got = client.ReadResponse();
    EXPECT_TRUE(got.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << got;
    auto list = recorder.WaitFor(++recorded);
    ASSERT_EQ(list.size(), recorded);
    const traffic::Exchange& ex = list.back();
    EXPECT_EQ(ex.state, traffic::kStateFailed);
    ASSERT_TRUE(ex.failure.has_value());
    EXPECT_EQ(ex.failure->stage, c.stage);
    if (!c.text.empty()) {
      EXPECT_EQ(ex.failure->message, c.text);
      EXPECT_NE(got.find(c.text), std::string::npos) << got;
    }
    Stop();
    // No connection that failed goes back for reuse.
    for (bool clean : fake->Finished()) EXPECT_FALSE(clean);
  }
}

TEST_F(FakeUpstreamTest, ClientLeavingEndsAnUpstreamWait) {
  fake->hold = true;
  Start();
  {
    testing::RawClient c(port);
    c.Send("GET http://api.test/slow HTTP/1.1\r\nHost: api.test\r\n\r\n");
    ASSERT_EQ(fake->WaitSent(1).size(), 1u);
  }
  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  ASSERT_TRUE(list[0].failure.has_value());
  EXPECT_EQ(list[0].failure->stage, "upstream");
  EXPECT_EQ(list[0].failure->message, kTextCanceled);
}

}  // namespace
}  // namespace vantrell::proxy
