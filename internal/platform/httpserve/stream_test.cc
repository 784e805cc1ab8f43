#include "internal/platform/httpserve/stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrell::platform::httpserve {
namespace {

using namespace std::chrono_literals;

TEST(ConstBufs, ConsumeDropsLeadingBytes) {
  const std::string a = "abc", b = "de", c = "fghi";
  struct Case {
    size_t consume;
    std::string left;
  };
  const Case cases[] = {{0, "abcdefghi"}, {1, "bcdefghi"}, {3, "defghi"}, {4, "efghi"},
                        {5, "fghi"},      {8, "i"},        {9, ""}};
  for (const Case& k : cases) {
    ConstBufs bufs;
    bufs.Add(asio::buffer(a));
    bufs.Add(asio::buffer(b));
    bufs.Add(asio::buffer(c));
    bufs.Consume(k.consume);
    std::string left;
    for (const auto& x : bufs) left.append(static_cast<const char*>(x.data()), x.size());
    EXPECT_EQ(left, k.left) << k.consume;
    EXPECT_EQ(bufs.Size(), k.left.size()) << k.consume;
  }
}

struct Pair {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  tcp::socket reader{io};
  std::unique_ptr<PlainStream> writer;
  Pair() {
    reader.connect(acceptor.local_endpoint());
    writer = std::make_unique<PlainStream>(acceptor.accept());
  }
};

// Writes far more than a socket buffer holds: the part taken at once and the rest written
// as the reader drains it arrive whole and in order, followed by a second write.
TEST(WriteAll, MoreThanTheSocketTakesArrivesInOrder) {
  Pair p;
  p.writer->Socket().set_option(asio::socket_base::send_buffer_size(16 * 1024));
  std::string big(4 * 1024 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  const std::string tail = "END";
  std::vector<std::pair<error_code, size_t>> results;
  asio::co_spawn(
      p.io,
      [](PlainStream& s, const std::string& big, const std::string& tail,
         std::vector<std::pair<error_code, size_t>>& out) -> asio::awaitable<void> {
        ConstBufs bufs;
        bufs.Add(asio::buffer(big.data(), 1000));
        bufs.Add(asio::buffer(big.data() + 1000, big.size() - 1000));
        out.push_back(co_await WriteAll(s, bufs));
        out.push_back(co_await WriteAll(s, tail));
      }(*p.writer, big, tail, results),
      asio::detached);
  std::string got;
  std::vector<char> tmp(64 * 1024);
  std::function<void()> read = [&] {
    p.reader.async_read_some(asio::buffer(tmp), [&](error_code ec, size_t n) {
      got.append(tmp.data(), n);
      if (!ec && got.size() < big.size() + tail.size()) read();
    });
  };
  read();
  p.io.run_for(30s);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].first);
  EXPECT_EQ(results[0].second, big.size());
  EXPECT_FALSE(results[1].first);
  EXPECT_EQ(results[1].second, tail.size());
  ASSERT_EQ(got.size(), big.size() + tail.size());
  EXPECT_TRUE(got == big + tail);
}

TEST(WriteAll, FailureIsReported) {
  Pair p;
  error_code e;
  p.writer->Socket().close(e);
  std::optional<std::pair<error_code, size_t>> result;
  asio::co_spawn(
      p.io,
      [](PlainStream& s, std::optional<std::pair<error_code, size_t>>& out)
          -> asio::awaitable<void> { out = co_await WriteAll(s, "data"); }(*p.writer, result),
      asio::detached);
  p.io.run_for(10s);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->first);
  EXPECT_EQ(result->second, 0u);
}

}  // namespace
}  // namespace vantrell::platform::httpserve
