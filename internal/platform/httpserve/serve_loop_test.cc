#include "internal/platform/httpserve/serve_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrell::platform::httpserve {
namespace {

using namespace std::chrono_literals;

// Answers every request with an empty 204 and records what it saw.
class Recorder final : public RequestHandler {
 public:
  explicit Recorder(ByteStream& s) : s_(s) {}
  bool Ending() override { return false; }
  void Cancel() override {
    cancelled = true;
    error_code ec;
    s_.Socket().cancel(ec);
  }
  asio::awaitable<void> Refuse(const HeadOutcome& refused) override {
    this->refused.push_back(refused.status);
    co_return;
  }
  asio::awaitable<bool> Serve(RequestParser& p) override {
    targets.emplace_back(p.get().target());
    auto r = co_await WriteAll(s_, "HTTP/1.1 204 No Content\r\n\r\n");
    co_return !r.first && p.get().keep_alive();
  }

  std::vector<std::string> targets;
  std::vector<int> refused;
  bool cancelled = false;

 private:
  ByteStream& s_;
};

struct Case {
  std::string name;
  std::string sent;
  bool half_close;  // the client stops sending after its bytes
  ServeLimits limits;
  std::vector<std::string> targets;
  std::vector<int> refused;
  bool cancelled;
};

TEST(ServeRequests, KeepsAliveRefusesHeadsAndEndsIdleConnections) {
  const std::string a = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string b = "GET /b HTTP/1.1\r\nHost: x\r\n\r\n";
  const Case cases[] = {
      {"pipelined then eof", a + b, true, {}, {"/a", "/b"}, {}, false},
      {"close after the first",
       "GET /a HTTP/1.1\r\nConnection: close\r\n\r\n" + b,
       true,
       {},
       {"/a"},
       {},
       false},
      {"head over the limit",
       "GET /a HTTP/1.1\r\nX: " + std::string(100, 'x') + "\r\n\r\n",
       false,
       {.head_bytes = 64},
       {},
       {431},
       false},
      {"folded head", "GET /a HTTP/1.1\r\nX: 1\r\n 2\r\n\r\n", false, {}, {}, {400}, false},
      // Empty lines before a request line are passed over, between requests too.
      {"empty lines first", "\r\n\r\n" + a + "\r\n" + b, true, {}, {"/a", "/b"}, {}, false},
      {"a bare LF first", "\n" + a, true, {}, {}, {400}, false},
      {"CRs without their LFs first",
       std::string(100, '\r') + "\n" + a,
       true,
       {},
       {},
       {400},
       false},
      {"only empty lines, past the limit",
       [] {
         std::string s;
         while (s.size() <= 64) s += "\r\n";
         return s;
       }() +
           "GET /a HTTP/1.1\r\n\r\n",
       true,
       {.head_bytes = 64},
       {},
       {431},
       false},
      {"idle after a request", a, false, {.idle = 20ms}, {"/a"}, {}, true},
      {"head never ends", "GET /a HTTP/1.1\r\n", false, {.head = 20ms}, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    PlainStream server(acceptor.accept());
    asio::write(client, asio::buffer(c.sent));
    if (c.half_close) client.shutdown(tcp::socket::shutdown_send);

    beast::flat_buffer buf(c.limits.head_bytes + 64 * 1024);
    Recorder rec(server);
    bool done = false;
    asio::co_spawn(io, ServeRequests(server, buf, c.limits, rec),
                   [&done](std::exception_ptr) { done = true; });
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < until) io.run_one_for(100ms);
    ASSERT_TRUE(done);
    EXPECT_EQ(rec.targets, c.targets);
    EXPECT_EQ(rec.refused, c.refused);
    EXPECT_EQ(rec.cancelled, c.cancelled);
  }
}

}  // namespace
}  // namespace vantrell::platform::httpserve
