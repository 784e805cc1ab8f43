#include "internal/proxy/stub_files.h"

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

}  // namespace

boost::asio::awaitable<base::Result<OpenedBody>> OpenStubBody(BodyOpener open) {
  using R = base::Result<OpenedBody>;
  auto wait = AwaitCompletion<R>([open = std::move(open)](Completer<R> done) {
    RunOffThread(done, [open] { return open(); });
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
