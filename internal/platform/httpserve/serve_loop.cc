#include "internal/platform/httpserve/serve_loop.h"

#include <optional>

#include "internal/platform/httpserve/deadline.h"

namespace vantrell::platform::httpserve {

namespace {
// The first read of a request on an idle connection.
constexpr size_t kIdleRead = 1024;
}  // namespace

asio::awaitable<void> ServeRequests(ByteStream& s, beast::flat_buffer& buf, ServeLimits limits,
                                    RequestHandler& h) {
  const asio::any_io_executor ex = s.get_executor();
  DeadlineQueue& deadlines = DeadlineQueue::Of(ex);
  std::optional<RequestParser> parser;
  for (bool first = true;; first = false) {
    if (h.Ending()) co_return;
    h.Waiting(true);
    if (!first && buf.size() == 0) {
      // An idle connection gives a buffer larger than its first read back while it waits;
      // one of that size stays, which spares freeing it only to allocate it again.
      if (buf.capacity() > kIdleRead) buf.shrink_to_fit();
      Deadline idle(deadlines, ex, limits.idle, [&h] { h.Cancel(); });
      auto mb = buf.prepare(kIdleRead);
      auto [ec, n] = co_await s.async_read_some(mb, kUse);
      if (ec || n == 0) co_return;
      buf.commit(n);
    }
    parser.emplace();
    {
      Deadline head(deadlines, ex, limits.head, [&h] { h.Cancel(); });
      HeadOutcome got = co_await ReadRequestHead(s, buf, *parser, limits.head_bytes);
      if (got.status != 0) {
        if (got.status > 0 && !head.Expired()) co_await h.Refuse(got);
        co_return;
      }
    }
    if (h.Ending()) co_return;
    h.Waiting(false);
    bool keep = co_await h.Serve(*parser);
    if (!keep) co_return;
  }
}

}  // namespace vantrell::platform::httpserve
