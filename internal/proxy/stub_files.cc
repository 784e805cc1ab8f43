#include "internal/proxy/stub_files.h"

#include <algorithm>
#include <utility>

#include "internal/base/worker_pool.h"
#include "internal/proxy/completion.h"

namespace vantrell::proxy {
namespace {

constexpr size_t kStubFileThreads = 4;

// Shared by every server of the process and never shut down: a read that never returns
// must not keep a stopping server waiting.
base::WorkerPool& StubFilePool() {
  static base::WorkerPool* pool = new base::WorkerPool(kStubFileThreads);
  return *pool;
}

// Runs `job` on the pool and hands its value to the completer; a pool that refuses the job
// gives `refused`.
template <typename T, typename Job>
void RunOffThread(Completer<T> done, Job job) {
  const bool queued = StubFilePool().Submit([done, job = std::move(job)]() mutable {
    if (done.Wanted()) done(job());
  });
  if (!queued) done(base::Fail("чтение файлов тела мока остановлено"));
}

// Up to `n` bytes of `body`, fewer only at its end.
base::Result<std::string> ReadUpTo(StubBody& body, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    VT_ASSIGN_OR_RETURN(size_t k, body.Read(out.data() + got, n - got));
    if (k == 0) break;
    got += k;
  }
  out.resize(got);
  return out;
}

}  // namespace

boost::asio::awaitable<base::Result<OpenedStub>> OpenStubBody(BodyOpener open, size_t first) {
  using R = base::Result<OpenedStub>;
  auto wait = AwaitCompletion<R>([open = std::move(open), first](Completer<R> done) {
    RunOffThread(done, [open, first]() -> R {
      OpenedStub out;
      VT_ASSIGN_OR_RETURN(out.opened, open());
      if (out.opened.body && out.opened.size > 0) {
        size_t n = static_cast<size_t>(std::min<int64_t>(out.opened.size, first));
        VT_ASSIGN_OR_RETURN(out.first, ReadUpTo(*out.opened.body, n));
      }
      return out;
    });
  });
  co_return co_await std::move(wait);
}

boost::asio::awaitable<base::Result<std::string>> ReadStubBody(std::shared_ptr<StubBody> body,
                                                               size_t n) {
  using R = base::Result<std::string>;
  auto wait = AwaitCompletion<R>([body = std::move(body), n](Completer<R> done) {
    RunOffThread(done, [body, n]() -> R {
      std::string chunk(n, '\0');
      VT_ASSIGN_OR_RETURN(size_t got, body->Read(chunk.data(), n));
      chunk.resize(got);
      return chunk;
    });
  });
  co_return co_await std::move(wait);
}

}  // namespace vantrell::proxy
