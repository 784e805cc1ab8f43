#include "internal/mockserver/body_files.h"

#include <algorithm>
#include <utility>

#include "internal/base/completion.h"

namespace vantrell::mockserver {
namespace {

constexpr size_t kBodyFileThreads = 4;
constexpr size_t kReadChunk = 64 * 1024;  // a body read whole grows by this much
constexpr const char* kStopped = "чтение файлов тела ручек остановлено";

// Shared by every mock server of the process and never shut down: a read that never
// returns must not keep a stopping server waiting.
base::WorkerPool& BodyFilePool() {
  static base::WorkerPool* pool = new base::WorkerPool(kBodyFileThreads);
  return *pool;
}

}  // namespace

std::string SubstituteBaseUrl(std::string_view text, std::string_view base_url) {
  constexpr std::string_view what = "{{baseUrl}}";
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t at = text.find(what, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out.append(base_url);
    pos = at + what.size();
  }
  out.append(text.substr(pos));
  return out;
}

base::Result<LoadedBody> LoadReplyBody(const BodyOpener& open, std::string_view base_url) {
  VT_ASSIGN_OR_RETURN(OpenedBody opened, open());
  LoadedBody out;
  if (opened.whole) {
    out.data = SubstituteBaseUrl(*opened.whole, base_url);
    out.size = static_cast<int64_t>(out.data.size());
    return out;
  }
  if (!opened.body) return out;
  if (opened.size > kMaxSubstituted) {
    out.stream = std::shared_ptr<Body>(std::move(opened.body));
    out.size = opened.size;
    return out;
  }
  std::string data;
  const size_t limit = static_cast<size_t>(kMaxSubstituted) + 1;
  // The reported size and one byte more, to see a body that grew; further pieces only if so.
  // Past the reported size a small read on the stack looks first: growing the text by a
  // whole piece only to learn that nothing follows would zero 64 KiB on every request.
  size_t want = std::min(limit, static_cast<size_t>(std::max<int64_t>(opened.size, 0)) + 1);
  for (;;) {
    while (data.size() < want) {
      const size_t at = data.size();
      data.resize(want);
      base::Result<size_t> n = opened.body->Read(data.data() + at, want - at);
      if (!n) return base::Fail(n.error());
      data.resize(at + *n);
      if (*n == 0) break;
    }
    if (data.size() < want || data.size() >= limit) break;
    char probe[512];
    base::Result<size_t> n = opened.body->Read(probe, std::min(sizeof probe, limit - data.size()));
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    data.append(probe, *n);
    want = std::min(limit, data.size() + kReadChunk);
  }
  opened.body.reset();
  out.data = SubstituteBaseUrl(data, base_url);
  out.size = static_cast<int64_t>(out.data.size());
  return out;
}

boost::asio::awaitable<base::Result<std::string>> ReadBodyChunk(std::shared_ptr<Body> body,
                                                                size_t n) {
  return base::ReadOnPool(BodyFilePool(), std::move(body), n, base::Error::New(kStopped));
}

}  // namespace vantrell::mockserver
