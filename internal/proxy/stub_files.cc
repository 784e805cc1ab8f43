#include "internal/proxy/stub_files.h"

#include <algorithm>
#include <utility>

#include "internal/base/completion.h"

namespace vantrell::proxy {
namespace {

constexpr size_t kStubFileThreads = 4;
constexpr const char* kStopped = "чтение файлов тела мока остановлено";

// Shared by every server of the process and never shut down: a read that never returns
// must not keep a stopping server waiting.
base::WorkerPool& StubFilePool() {
  static base::WorkerPool* pool = new base::WorkerPool(kStubFileThreads);
  return *pool;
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
  auto wait = base::OnPool<R>(
      StubFilePool(),
      [open = std::move(open), first]() -> R {
        OpenedStub out;
        VT_ASSIGN_OR_RETURN(out.opened, open());
        if (out.opened.body && out.opened.size > 0) {
          size_t n = static_cast<size_t>(std::min<int64_t>(out.opened.size, first));
          VT_ASSIGN_OR_RETURN(out.first, ReadUpTo(*out.opened.body, n));
        }
        return out;
      },
      base::Fail(kStopped));
  co_return co_await std::move(wait);
}

boost::asio::awaitable<base::Result<std::string>> ReadStubBody(std::shared_ptr<StubBody> body,
                                                               size_t n) {
  return base::ReadOnPool(StubFilePool(), std::move(body), n, base::Error::New(kStopped));
}

}  // namespace vantrell::proxy
