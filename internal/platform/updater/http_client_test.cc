// The client against canned answers from a raw loopback socket: status lines as sent, interim
// responses, bodies that end early, a body the caller stops.
#include "internal/platform/updater/http_client.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <string>
#include <thread>

namespace vantrell::platform::updater {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Answers one connection with `reply` after reading the request head, then closes it.
class CannedServer {
 public:
  explicit CannedServer(std::string reply)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this, reply = std::move(reply)] {
      boost::system::error_code ec;
      tcp::socket s(io_);
      acceptor_.accept(s, ec);
      if (ec) return;
      asio::streambuf head;
      asio::read_until(s, head, "\r\n\r\n", ec);
      asio::write(s, asio::buffer(reply), ec);
      s.shutdown(tcp::socket::shutdown_both, ec);
    });
  }
  ~CannedServer() {
    boost::system::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/x";
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

struct Got {
  std::expected<Response, HttpError> result;
  std::string body;
};

Got Get(const std::string& reply, size_t cap = SIZE_MAX) {
  CannedServer server(reply);
  Got got{std::unexpected(HttpError{FailedAt::kRequest, base::Error::New("")}), ""};
  HttpClient client(ClientOptions{std::chrono::seconds(20), ""});
  got.result = client.Get(
      base::Context::Background(), server.Url(), {}, [](std::string_view) { return base::Ok(); },
      [](const Response&) -> base::Result<bool> { return true; },
      [&](std::string_view chunk) -> base::Result<bool> {
        got.body.append(chunk.substr(0, cap - got.body.size()));
        return got.body.size() < cap;
      });
  return got;
}

TEST(HttpClient, StatusLinesAsSent) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "404 Not Found"},
      {"HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n", "404"},
      {"HTTP/1.1 404 \r\nContent-Length: 0\r\n\r\n", "404"},
      {"HTTP/1.1 200 Fine Thanks\r\nContent-Length: 0\r\n\r\n", "200 Fine Thanks"},
      {"HTTP/1.0 503 Service Unavailable\r\n\r\n", "503 Service Unavailable"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n",
       "201 Created"},
  };
  for (const auto& [reply, line] : cases) {
    Got got = Get(reply);
    ASSERT_TRUE(got.result.has_value()) << reply << ": " << got.result.error().error.Text();
    EXPECT_EQ(got.result->status_line, line);
  }
}

TEST(HttpClient, BodiesThatEndEarlyOrAreStopped) {
  // Close-delimited: what came is the body.
  Got close_delimited = Get("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhalf");
  ASSERT_TRUE(close_delimited.result.has_value());
  EXPECT_EQ(close_delimited.body, "half");

  Got short_length = Get("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
  ASSERT_FALSE(short_length.result.has_value());
  EXPECT_EQ(short_length.result.error().at, FailedAt::kBody);

  Got broken_chunks = Get("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab");
  ASSERT_FALSE(broken_chunks.result.has_value());
  EXPECT_EQ(broken_chunks.result.error().at, FailedAt::kBody);

  // Stopping at the cap is a normal end, not a write error.
  Got capped = Get("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 4);
  ASSERT_TRUE(capped.result.has_value()) << capped.result.error().error.Text();
  EXPECT_EQ(capped.body, "0123");

  Got nothing = Get("");
  ASSERT_FALSE(nothing.result.has_value());
  EXPECT_EQ(nothing.result.error().at, FailedAt::kResponse);
}

}  // namespace
}  // namespace vantrell::platform::updater
