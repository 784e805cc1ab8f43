#include "internal/platform/httpserve/linger.h"

#include <memory>

#include "internal/platform/httpserve/deadline.h"
#include "internal/platform/httpserve/stream.h"

namespace vantrell::platform::httpserve {

asio::awaitable<void> LingerClose(tcp::socket& s) {
  constexpr size_t kScratch = 64 * 1024;
  error_code ec;
  s.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  const asio::any_io_executor ex = s.get_executor();
  Deadline d(ex, Millis(500), [&s] {
    error_code cec;
    s.cancel(cec);
  });
  auto scratch = std::make_unique_for_overwrite<char[]>(kScratch);
  size_t total = 0;
  while (total < 16 * kScratch) {
    auto [rec, n] = co_await s.async_read_some(asio::buffer(scratch.get(), kScratch), kUse);
    if (rec) break;
    total += n;
  }
}

}  // namespace vantrell::platform::httpserve
