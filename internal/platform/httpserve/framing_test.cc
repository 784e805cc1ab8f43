// Request framing as units: the head scanner fed whole and byte by byte, and the
// Transfer-Encoding rules. The same hostile requests sent over real sockets are in each
// server's own tests (framing_cases.h).
#include "internal/platform/httpserve/framing.h"

#include <gtest/gtest.h>

namespace vantrell::platform::httpserve {
namespace {

using State = HeadScanner::State;
constexpr size_t kLimit = 1 << 20;

TEST(HeadScanner, FindsTheEndAndRefusesFoldsAndBareLineFeeds) {
  struct Case {
    std::string_view bytes;
    State want;
    size_t size = 0;
    size_t limit = kLimit;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nrest", State::kComplete, 27},
      {"GET / HTTP/1.1\r\nHost: a\r\n", State::kMore},
      {"GET / HTTP/1.1\r\nX: 1\r\n folded\r\n\r\n", State::kObsFold},
      {"GET / HTTP/1.1\r\nX: 1\r\n\tfolded\r\n\r\n", State::kObsFold},
      {"GET / HTTP/1.1\r\n X: 1\r\n\r\n", State::kObsFold},
      {"GET / HTTP/1.1\nHost: a\n\n", State::kBareLf},
      {"GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", State::kBareLf},
      {"GET / HTTP/1.1\r\nHost: a\nb\r\n\r\n", State::kBareLf},
      {"GET /\r HTTP/1.1\r\n\r\n", State::kBareLf},
      {"GET / HTTP/1.1\r\nHost: a\r\r\n\r\n", State::kBareLf},
      {"\r\nGET / HTTP/1.1\r\n\r\n", State::kComplete, 20},
      {" GET / HTTP/1.1\r\n\r\n", State::kComplete, 19},
      {"GET /a-long-path?with=a&query HTTP/1.1\r\nHost: a\r\nX-Y: z z\r\n\r\n", State::kComplete,
       61},
      // The limit counts the bytes fed while the head is not complete.
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", State::kComplete, 27, 26},
      {"GET / HTTP/1.1\r\nHost: a", State::kMore, 0, 23},
      {"GET / HTTP/1.1\r\nHost: a", State::kTooLarge, 0, 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    HeadScanner whole(c.limit);
    EXPECT_EQ(whole.Feed(c.bytes), c.want);
    EXPECT_EQ(whole.HeadSize(), c.size);
    // A byte at a time takes no run of line bytes at once: the same outcome either way.
    HeadScanner bytewise(c.limit);
    for (char ch : c.bytes) bytewise.Feed(std::string_view(&ch, 1));
    EXPECT_EQ(bytewise.state(), c.want);
    EXPECT_EQ(bytewise.HeadSize(), c.size);
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
      HeadScanner split(c.limit);
      split.Feed(c.bytes.substr(0, cut));
      EXPECT_EQ(split.Feed(c.bytes.substr(cut)), c.want) << cut;
      EXPECT_EQ(split.HeadSize(), c.size) << cut;
    }
  }
}

TEST(RequestFraming, TransferEncodingMustEndInChunked) {
  struct Case {
    std::string_view head;
    int status;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 0},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n", 0},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n", 0},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: ,\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", 400},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
  };
  for (const auto& c : cases) {
    RequestParser p;
    boost::system::error_code ec;
    p.put(boost::asio::buffer(c.head.data(), c.head.size()), ec);
    ASSERT_FALSE(ec && ec != boost::beast::http::error::need_buffer) << c.head << ec.message();
    EXPECT_EQ(CheckRequestFraming(p.get()).status, c.status) << c.head;
  }
}

}  // namespace
}  // namespace vantrell::platform::httpserve
