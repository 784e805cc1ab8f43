// Forwarding on the absolute-form road: captures, mock answers, pauses and their decisions.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "internal/proxy/headers.h"
#include "internal/proxy/proxy_testing.h"
#include "internal/proxy/server.h"

namespace vantrell::proxy {
namespace {

using namespace testing;  // NOLINT
namespace traffic = domain::traffic;

// A pause hook the test answers by hand.
class Pauser {
 public:
  struct Pending {
    base::Context ctx;
    Paused paused;
    std::function<void(Decision)> done;
  };
  PauseFunc Hook() {
    return [this](const base::Context& ctx, Paused p, std::function<void(Decision)> done) {
      std::lock_guard lock(mu_);
      queue_.push_back(Pending{ctx, std::move(p), std::move(done)});
      cv_.notify_all();
    };
  }
  // The next paused exchange (waits up to 10 s).
  std::optional<Pending> Next() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 10s, [&] { return !queue_.empty(); })) return std::nullopt;
    Pending p = std::move(queue_.front());
    queue_.pop_front();
    return p;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Pending> queue_;
};

class ForwardTest : public ProxyFixture {
 protected:
  Options BaseOptions() {
    Options o;
    o.address = "127.0.0.1";
    o.sink = recorder.Sink();
    o.resolver = MapResolver({{"api.test", "127.0.0.1"}});
    o.io_threads = 2;
    o.timeouts.settle = 300ms;
    o.timeouts.expect_continue = 200ms;
    return o;
  }
  std::string Via(const Upstream& up, std::string_view path) const {
    return "http://api.test:" + std::to_string(up.port()) + std::string(path);
  }

  TempDir dir;
  Recorder recorder;
};

TEST_F(ForwardTest, CapturesBodiesAndSpillsLongOnes) {
  Upstream up;
  Options o = BaseOptions();
  o.max_inline_body = 1000;
  o.spool = std::make_shared<FileSpool>(dir.path());
  StartProxy(std::move(o));
  auto r = Curl({"-x", ProxyUrl(), "-o", "/dev/null", "-w", "%{size_download}", "-H", "x-lower: a",
                 "-H", "X-LOWER: b", Via(up, "/big/300000")});
  EXPECT_EQ(r.out, "300000");
  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  const auto& ex = list[0];
  EXPECT_EQ(ex.request.headers.at("X-Lower"), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(ex.response);
  EXPECT_EQ(ex.response->body.size, 300000);
  EXPECT_EQ(ex.response->body.storage, "file");
  EXPECT_EQ(ex.response->body.ref, ex.id + ".response");
  EXPECT_FALSE(ex.response->truncated);
  EXPECT_EQ(std::filesystem::file_size(dir / (ex.id + ".response")), 300000u);
  EXPECT_EQ(ex.response->body.inline_bytes.size(), 1000u);
}

TEST_F(ForwardTest, HostsOutsideTheCaptureAreForwardedButNotRecorded) {
  Upstream up;
  Options o = BaseOptions();
  o.intercept = [](std::string_view host) { return host != "api.test"; };
  StartProxy(std::move(o));
  EXPECT_EQ(Curl({"-x", ProxyUrl(), Via(up, "/hello")}).out, "hello");
  EXPECT_EQ(Curl({"-x", ProxyUrl(), up.Base() + "/hello"}).out, "hello");
  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].request.url->host, "127.0.0.1:" + std::to_string(up.port()));
}

TEST_F(ForwardTest, EarlyAnswerDetachesTheRequestBody) {
  Upstream up;
  StartProxy(BaseOptions());
  std::string big = dir / "big.bin";
  WriteFile(big, std::string(8 << 20, 'b'));
  auto r = Curl({"-x", ProxyUrl(), "-o", "/dev/null", "-w", "%{http_code}", "-T", big,
                 Via(up, "/reject-early")});
  EXPECT_EQ(r.out, "413");
  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_LT(list[0].request.body.size, 8 << 20);
  EXPECT_EQ(list[0].response->status_code, 413);
}

TEST_F(ForwardTest, ExpectContinueIsAnsweredWhenTheBodyIsRead) {
  Upstream up;
  StartProxy(BaseOptions());
  RawClient c(port);
  c.Send("POST " + Via(up, "/echo") +
         " HTTP/1.1\r\nHost: api.test\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  std::string interim = c.ReadUntil("\r\n\r\n");
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  c.Send("ping");
  std::string got = c.ReadResponse();
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
  EXPECT_EQ(got.substr(got.size() - 4), "ping");
}

TEST_F(ForwardTest, SlowUpstreamTimesOut) {
  Upstream up;
  Options o = BaseOptions();
  o.timeouts.response_head = 200ms;
  StartProxy(std::move(o));
  auto r = Curl({"-w", " %{http_code}", "-x", ProxyUrl(), Via(up, "/slow/1000")});
  EXPECT_EQ(r.out, "сервер не ответил за отведённое время\n 502");
}

TEST_F(ForwardTest, StatusLinesUseTheReasonTable) {
  Upstream up;
  StartProxy(BaseOptions());
  for (auto [code, line] : std::vector<std::pair<int, std::string>>{
           {418, "HTTP/1.1 418 I'm a teapot\r\n"},
           {413, "HTTP/1.1 413 Request Entity Too Large\r\n"},
           {416, "HTTP/1.1 416 Requested Range Not Satisfiable\r\n"},
           {999, "HTTP/1.1 999 status code 999\r\n"}}) {
    auto r = Curl({"-i", "-x", ProxyUrl(), Via(up, "/status/" + std::to_string(code))});
    EXPECT_EQ(r.out.substr(0, line.size()), line);
  }
}

// ---- Mock answers --------------------------------------------------------------------------

class StringBody : public StubBody {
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

TEST_F(ForwardTest, MockAnswers) {
  std::atomic<int> opened{0};
  std::atomic<bool> slow_asked{false};
  Options o = BaseOptions();
  o.respond = [&](std::string_view method, std::string_view host,
                  std::string_view path) -> std::optional<Stub> {
    EXPECT_EQ(host, "api.test");
    auto body = [&opened](std::string text) {
      return [&opened, text]() -> base::Result<OpenedBody> {
        ++opened;
        return OpenedBody{std::make_unique<StringBody>(text), static_cast<int64_t>(text.size())};
      };
    };
    Stub s;
    s.id = "m1";
    s.name = "мок";
    if (path == "/m204") {
      s.status = 204;
      s.headers = {{"x-mock", "1"}, {"Content-Length", "99"}};
      s.open = body("never");
    } else if (path == "/m200") {
      s.headers = {{"content-type", "text/plain"}};
      s.open = body("hello");
    } else if (path == "/gone") {
      s.open = [] { return base::Result<OpenedBody>(base::Fail("открыть файл тела: нет файла")); };
    } else if (path == "/slow") {
      s.delay = std::chrono::milliseconds(5000);
      slow_asked = true;
    } else {
      return std::nullopt;
    }
    (void)method;
    return s;
  };
  StartProxy(std::move(o));
  std::string base = "http://api.test";

  auto r204 = Curl({"-i", "-x", ProxyUrl(), base + "/m204"});
  EXPECT_EQ(r204.out.rfind("HTTP/1.1 204 No Content\r\n", 0), 0u) << r204.out;
  EXPECT_EQ(r204.out.find("Content-Length"), std::string::npos);
  EXPECT_NE(r204.out.find("X-Mock: 1\r\n"), std::string::npos);
  EXPECT_EQ(opened, 0);

  auto head = Curl({"-I", "-x", ProxyUrl(), base + "/m200"});
  EXPECT_NE(head.out.find("Content-Length: 5\r\n"), std::string::npos) << head.out;
  EXPECT_EQ(head.out.substr(head.out.size() - 4), "\r\n\r\n");

  EXPECT_EQ(Curl({"-x", ProxyUrl(), base + "/m200"}).out, "hello");

  auto gone = Curl({"-i", "-x", ProxyUrl(), base + "/gone"});
  EXPECT_EQ(gone.out.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u);
  EXPECT_EQ(gone.out.substr(gone.out.find("\r\n\r\n") + 4),
            "Vantrell: файл тела мока недоступен\n");

  {
    RawClient c(port);
    c.Send("GET http://api.test/slow HTTP/1.1\r\nHost: api.test\r\n\r\n");
    // The client leaves once the proxy has chosen the delayed mock.
    for (int i = 0; i < 2000 && !slow_asked; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(slow_asked);
    c.Close();
  }
  auto list = recorder.WaitFor(5);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].mock.id, "m1");
  EXPECT_EQ(list[0].response->status_code, 204);
  EXPECT_EQ(list[2].response->body.inline_bytes, "hello");
  EXPECT_EQ(list[2].response->proto, "HTTP/1.1");
  EXPECT_EQ(list[3].failure->stage, "mock");
  EXPECT_EQ(list[3].failure->message,
            "не удалось прочитать файл тела мока: открыть файл тела: нет файла");
  EXPECT_EQ(list[4].failure->message, "клиент закрыл соединение, не дождавшись ответа мока");
  EXPECT_LT(list[4].timing.total, std::chrono::seconds(5));
}

// ---- Pauses --------------------------------------------------------------------------------

Options WithPauses(Options o, Pauser& pauser, bool request, bool response) {
  o.stages = [request, response](std::string_view, std::string_view, std::string_view) {
    return Stages{request, response};
  };
  o.pause = pauser.Hook();
  return o;
}

TEST_F(ForwardTest, RequestStageAbortAnswers502) {
  Upstream up;
  Pauser pauser;
  StartProxy(WithPauses(BaseOptions(), pauser, true, false));
  std::thread client([&] {
    auto r = Curl({"-w", " %{http_code}", "-x", ProxyUrl(), "-d", "hello", Via(up, "/echo")});
    EXPECT_EQ(r.out, "Vantrell: запрос прерван на точке останова\n 502");
  });
  auto p = pauser.Next();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->paused.stage, "request");
  EXPECT_EQ(p->paused.body, "hello");
  EXPECT_TRUE(p->paused.body_editable);
  EXPECT_EQ(p->paused.body_size, 5);
  EXPECT_EQ(p->paused.url, Via(up, "/echo"));
  Decision d;
  d.abort = true;
  p->done(d);
  client.join();
  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].intervention, "aborted");
  EXPECT_EQ(list[0].failure->stage, "breakpoint");
  EXPECT_EQ(list[0].request.body.size, 0);
  EXPECT_TRUE(up.Requests().empty());
}

TEST_F(ForwardTest, RequestStageEditsReachTheUpstream) {
  Upstream up;
  Pauser pauser;
  StartProxy(WithPauses(BaseOptions(), pauser, true, false));
  const auto sent = std::chrono::steady_clock::now();
  std::thread client([&] { Curl({"-x", ProxyUrl(), "-d", "hello", Via(up, "/echo")}); });
  auto p = pauser.Next();
  ASSERT_TRUE(p);
  const auto held_from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(300ms);
  const auto held = std::chrono::steady_clock::now() - held_from;
  Decision d;
  d.headers = Header{{"X-Added", {"1"}}};
  d.body = "changed!";
  d.body_changed = true;
  p->done(d);
  client.join();
  const auto wall = std::chrono::steady_clock::now() - sent;
  ReceivedRequest got = up.Last();
  EXPECT_EQ(got.Header("X-Added"), "1");
  EXPECT_EQ(got.Header("Content-Length"), "8");
  EXPECT_EQ(got.Header("Host"), "api.test:" + std::to_string(up.port()));
  EXPECT_FALSE(got.Has("User-Agent"));
  EXPECT_EQ(got.body, "changed!");
  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].intervention, "paused");
  EXPECT_EQ(list[0].request.body.inline_bytes, "changed!");
  // The time the pause was held is not part of the timings: the exchange took no longer
  // than the whole round trip less that time.
  EXPECT_LE(list[0].timing.total, wall - held);
}

// Hop-by-hop headers never go upstream, so a pause does not offer them for editing; the
// record keeps them as the client sent them.
TEST_F(ForwardTest, HopByHopHeadersAreNotOfferedAtAPause) {
  Upstream up;
  Pauser pauser;
  StartProxy(WithPauses(BaseOptions(), pauser, true, true));
  std::thread client([&] {
    RawClient c(port);
    c.Send("GET " + Via(up, "/echo") + " HTTP/1.1\r\nHost: api.test\r\n" +
           "Proxy-Connection: keep-alive\r\nKeep-Alive: timeout=5\r\nTe: trailers\r\n" +
           "Proxy-Authorization: Basic eDp5\r\nConnection: keep-alive\r\nX-Own: 1\r\n\r\n");
    EXPECT_EQ(c.ReadResponse().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  });
  auto names = [](const Header& h) {
    std::vector<std::string> out;
    for (const auto& [name, values] : h) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
  };
  auto req = pauser.Next();
  ASSERT_TRUE(req);
  EXPECT_EQ(names(req->paused.headers), std::vector<std::string>{"X-Own"});
  Decision d;
  d.headers = req->paused.headers;
  (*d.headers)["X-Added"] = {"2"};
  req->done(d);
  auto res = pauser.Next();
  ASSERT_TRUE(res);
  for (const auto& name : names(res->paused.headers)) EXPECT_FALSE(IsHopByHop(name)) << name;
  res->done(Decision{});
  client.join();
  ReceivedRequest got = up.Last();
  EXPECT_EQ(got.Header("X-Own"), "1");
  EXPECT_EQ(got.Header("X-Added"), "2");
  EXPECT_FALSE(got.Has("Proxy-Connection"));
  EXPECT_FALSE(got.Has("Proxy-Authorization"));
  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].request.headers.Get("Proxy-Connection"), "keep-alive");
  EXPECT_EQ(list[0].request.headers.Get("X-Added"), "2");
}

TEST_F(ForwardTest, EditedHeadersThatCouldSplitTheRequestFail) {
  Upstream up;
  Pauser pauser;
  StartProxy(WithPauses(BaseOptions(), pauser, true, false));
  std::thread client([&] {
    auto r = Curl({"-w", " %{http_code}", "-x", ProxyUrl(), Via(up, "/echo")});
    EXPECT_EQ(r.out, "недопустимое значение заголовка \"X-Evil\"\n 502");
  });
  auto p = pauser.Next();
  ASSERT_TRUE(p);
  Decision d;
  d.headers = Header{{"X-Evil", {"a\r\nX-Injected: 1"}}};
  p->done(d);
  client.join();
  EXPECT_TRUE(up.Requests().empty());
}

TEST_F(ForwardTest, ResponseStageShowsGzipDecodedAndRelaysItUnchanged) {
  Upstream up;
  Pauser pauser;
  StartProxy(WithPauses(BaseOptions(), pauser, false, true));
  std::string out = dir / "out.bin";
  std::thread client([&] { Curl({"-x", ProxyUrl(), "-o", out, Via(up, "/gzip")}); });
  auto p = pauser.Next();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->paused.stage, "response");
  EXPECT_EQ(p->paused.status_code, 200);
  EXPECT_EQ(p->paused.body, "привет");
  EXPECT_TRUE(p->paused.body_editable);
  p->done(Decision{});
  client.join();
  EXPECT_EQ(ReadFile(out), Gzip("привет"));

  std::thread client2([&] { Curl({"-i", "-x", ProxyUrl(), "-o", out, Via(up, "/gzip")}); });
  auto p2 = pauser.Next();
  ASSERT_TRUE(p2);
  Decision d;
  d.body = "ok";
  d.body_changed = true;
  d.status_code = 600;  // out of range: ignored
  p2->done(d);
  client2.join();
  std::string got = ReadFile(out);
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("Content-Length: 2\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("Content-Encoding"), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.size() - 2), "ok");
}

TEST_F(ForwardTest, EditedResponseHeadersCannotSplitTheResponse) {
  Upstream up;
  Pauser pauser;
  StartProxy(WithPauses(BaseOptions(), pauser, false, true));
  CurlResult r;
  std::thread client([&] { r = Curl({"-i", "-x", ProxyUrl(), Via(up, "/hello")}); });
  auto p = pauser.Next();
  ASSERT_TRUE(p);
  Decision d;
  d.headers =
      Header{{"X-Note", {"a\r\nX-Injected: 1"}}, {"Bad Name", {"v"}}, {"Content-Length", {"5"}}};
  p->done(d);
  client.join();
  EXPECT_NE(r.out.find("X-Note: a  X-Injected: 1\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\r\nX-Injected"), std::string::npos);
  EXPECT_EQ(r.out.find("Bad Name"), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 5), "hello");
}

TEST_F(ForwardTest, ClientLeavingDuringAPauseAbortsIt) {
  Upstream up;
  Pauser pauser;
  StartProxy(WithPauses(BaseOptions(), pauser, true, false));
  RawClient c(port);
  c.Send("GET " + Via(up, "/echo") + " HTTP/1.1\r\nHost: api.test\r\n\r\n");
  auto p = pauser.Next();
  ASSERT_TRUE(p);
  c.Close();
  EXPECT_TRUE(p->ctx.WaitFor(10s));  // the hook's context ends
  auto list = recorder.WaitFor(1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].intervention, "aborted");
  p->done(Decision{});  // a late decision changes nothing
  // Stopping waits for every connection to end: whatever the decision could still start has
  // happened by then.
  ASSERT_TRUE(server->Stop(base::Context::Background()).has_value());
  EXPECT_TRUE(up.Requests().empty());
}

}  // namespace
}  // namespace vantrell::proxy
