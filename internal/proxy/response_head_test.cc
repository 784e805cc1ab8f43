#include "internal/proxy/response_head.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "internal/proxy/proxy_testing.h"
#include "internal/proxy/server.h"

namespace vantrell::proxy::response_head {
namespace {

using namespace testing;  // NOLINT
using namespace std::string_literals;

TEST(ResponseHead, LenientFormsAreRewrittenStrictAndTheRestRefused) {
  struct Case {
    std::string head;
    std::optional<std::string> strict;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n"},
      {"HTTP/1.1 200\r\n\r\n", "HTTP/1.1 200 \r\n\r\n"},
      {"HTTP/1.0 204 \r\n\r\n", "HTTP/1.0 204 \r\n\r\n"},
      {"HTTP/1.1 200 OK\nA: b\n\n", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nA: b\n\r\n", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nA: one\r\n two \r\n\tthree\r\n\r\n",
       "HTTP/1.1 200 OK\r\nA: one two three\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nA:\r\n x\r\n\r\n", "HTTP/1.1 200 OK\r\nA: x\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nA : b\r\nC:d \r\n\r\n", "HTTP/1.1 200 OK\r\nA: b\r\nC: d\r\n\r\n"},
      {"HTTP/1.1   404   Not  Found \r\n\r\n", "HTTP/1.1 404 Not  Found\r\n\r\n"},
      {"http/1.1 200 OK\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n"},
      {"HTTP/1.1 200 O\rK\r\n\r\n", "HTTP/1.1 200 O K\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\n A: b\r\n\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\nno colon\r\n\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\n: v\r\n\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\nA: a\0b\r\n\r\n"s, std::nullopt},
      {"HTTP/1.1\t200 OK\r\n\r\n", std::nullopt},
      {"HTTP/1.1 20 OK\r\n\r\n", std::nullopt},
      {"HTTP/1.1 2x0 OK\r\n\r\n", std::nullopt},
      {"HTTP/1.1 200OK\r\n\r\n", std::nullopt},
      {"HTTP/1.2 200 OK\r\n\r\n", std::nullopt},
      {"HTTP/2 200 OK\r\n\r\n", std::nullopt},
      {"\r\nHTTP/1.1 200 OK\r\n\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const size_t end = FindResponseHeadEnd(c.head);
    ASSERT_EQ(end, c.head.size());
    // The end is found the same when the head arrives a byte at a time.
    size_t found = std::string_view::npos;
    for (size_t n = 1; n <= c.head.size() && found == std::string_view::npos; ++n) {
      found = FindResponseHeadEnd(std::string_view(c.head).substr(0, n), n - 1);
    }
    EXPECT_EQ(found, end);
    EXPECT_EQ(StrictResponseHead(c.head), c.strict);
    // A head in the strict form is taken as it is (the parser still judges its bytes).
    if (c.strict == c.head) {
      EXPECT_TRUE(IsStrictResponseHead(c.head));
    } else if (c.strict) {
      EXPECT_FALSE(IsStrictResponseHead(c.head));
    }
  }
}

// An upstream that answers every connection with the same bytes once it has a request head,
// then closes.
class FixedServer {
 public:
  explicit FixedServer(std::string answer)
      : answer_(std::move(answer)),
        acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      for (;;) {
        boost::system::error_code ec;
        tcp::socket s(io_);
        acceptor_.accept(s, ec);
        if (ec || stop_) return;
        std::string head;
        char b[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
          size_t n = s.read_some(asio::buffer(b), ec);
          if (ec) break;
          head.append(b, n);
        }
        asio::write(s, asio::buffer(answer_), ec);
        s.shutdown(tcp::socket::shutdown_send, ec);
        while (!ec) s.read_some(asio::buffer(b), ec);
      }
    });
  }
  ~FixedServer() {
    stop_ = true;
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
  }

 private:
  std::string answer_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ResponseHeadProxyTest : public ProxyFixture {};

// Real curl is the oracle: a head curl takes directly is relayed as curl got it, one curl
// refuses is answered 502. A few heads curl takes are refused on purpose; they are marked.
TEST_F(ResponseHeadProxyTest, HeadsAreRelayedExactlyWhenCurlTakesThemDirectly) {
  Options o;
  o.address = "127.0.0.1";
  Recorder recorder;
  o.sink = recorder.Sink();
  StartProxy(std::move(o));
  struct Case {
    std::string name;
    std::string answer;
    bool curl_laxer = false;  // curl takes it, the proxy refuses it
  } cases[] = {
      {"strict", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
      {"no reason", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok"},
      {"no reason, HTTP/1.0", "HTTP/1.0 200\r\nContent-Length: 2\r\n\r\nok"},
      {"no reason after the space", "HTTP/1.1 201 \r\nContent-Length: 2\r\n\r\nok"},
      {"bare LF", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok"},
      {"bare LF, no reason", "HTTP/1.1 404\nContent-Length: 2\n\nok"},
      {"mixed line ends", "HTTP/1.1 200 OK\r\nContent-Length: 2\n\r\nok"},
      {"obs-fold", "HTTP/1.1 200 OK\r\nX-A: one\r\n two\r\nContent-Length: 2\r\n\r\nok"},
      {"obs-fold with a tab",
       "HTTP/1.1 200 OK\r\nX-A: one\r\n\ttwo\r\nContent-Length: 2\r\n\r\nok"},
      {"obs-fold, bare LF", "HTTP/1.1 200 OK\nX-A: one\n two\nContent-Length: 2\n\nok"},
      {"two spaces before the code", "HTTP/1.1  200 OK\r\nContent-Length: 2\r\n\r\nok"},
      {"space before a colon", "HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\nok"},
      {"trailing blanks in a value", "HTTP/1.1 200 OK\r\nX-A: v \t\r\nContent-Length: 2\r\n\r\nok"},
      {"lower-case version", "http/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
      {"bare CR in the reason", "HTTP/1.1 200 O\rK\r\nContent-Length: 2\r\n\r\nok"},
      {"body to the close", "HTTP/1.0 200 OK\nContent-Type: text/plain\n\nto the end"},
      {"fold before any header", "HTTP/1.1 200 OK\r\n X-A: one\r\nContent-Length: 2\r\n\r\nok"},
      {"tab before the code", "HTTP/1.1\t200 OK\r\nContent-Length: 2\r\n\r\nok"},
      {"line without a colon", "HTTP/1.1 200 OK\r\nGarbage\r\nContent-Length: 2\r\n\r\nok"},
      {"two-digit code", "HTTP/1.1 20 OK\r\nContent-Length: 2\r\n\r\nok"},
      {"four-digit code", "HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\nok"},
      {"letters in the code", "HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\nok"},
      {"HTTP/1.2", "HTTP/1.2 200 OK\r\nContent-Length: 2\r\n\r\nok"},
      {"not HTTP", "HELLO\r\n\r\nok"},
      {"no code", "HTTP/1.1\r\nContent-Length: 2\r\n\r\nok"},
      {"blank line first", "\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
      {"NUL in a value", "HTTP/1.1 200 OK\r\nX-A: a\0b\r\nContent-Length: 2\r\n\r\nok"s},
      {"HTTP/2 on an HTTP/1.1 connection", "HTTP/2 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
      {"code glued to the reason", "HTTP/1.1 200OK\r\nContent-Length: 2\r\n\r\nok", true},
      {"empty header name", "HTTP/1.1 200 OK\r\n: v\r\nContent-Length: 2\r\n\r\nok", true},
  };
  const std::vector<std::string> out = {"-o", "-", "-w", "\n%{http_code}"};
  size_t recorded = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixedServer up(c.answer);
    std::vector<std::string> direct_args = out;
    direct_args.push_back(up.Url());
    CurlResult direct = Curl(direct_args);
    std::vector<std::string> proxied_args = out;
    proxied_args.insert(proxied_args.end(), {"-x", ProxyUrl(), up.Url()});
    CurlResult proxied = Curl(proxied_args);
    ++recorded;
    auto list = recorder.WaitFor(recorded, 60s);
    ASSERT_EQ(list.size(), recorded);
    if (direct.code == 0 && !c.curl_laxer) {
      EXPECT_EQ(proxied.code, 0);
      EXPECT_EQ(proxied.out, direct.out);
      EXPECT_EQ(list.back().state, "completed");
    } else {
      if (c.curl_laxer) {
        EXPECT_EQ(direct.code, 0) << "curl no longer takes it";
      }
      EXPECT_EQ(proxied.code, 0);
      // "не по протоколу HTTP/1.1", or the invalid code named.
      EXPECT_TRUE(proxied.out.starts_with("сервер ")) << proxied.out;
      EXPECT_TRUE(proxied.out.ends_with("\n\n502")) << proxied.out;
      EXPECT_EQ(list.back().state, "failed");
    }
  }
}

// A folded value reaches the client joined, on one line.
TEST_F(ResponseHeadProxyTest, AFoldedValueIsRelayedOnOneLine) {
  Options o;
  o.address = "127.0.0.1";
  StartProxy(std::move(o));
  FixedServer up("HTTP/1.1 200\nX-A: one\n  two\nContent-Length: 2\n\nok");
  CurlResult r = Curl({"-i", "-x", ProxyUrl(), up.Url()});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("\r\nX-A: one two\r\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.starts_with("HTTP/1.1 200 OK\r\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\r\n\r\nok")) << r.out;
}

}  // namespace
}  // namespace vantrell::proxy::response_head
