// Saving a mock rule or a mock-server definition together with a captured body: the stored
// body (its inline copy, or its body file decoded, at most kMaxDecodedBody bytes) reaches
// the store as a stream and is never held whole. For mock servers the body may first have
// the captured hosts' addresses replaced by "{{baseUrl}}", which needs the text in memory:
// only bodies up to kMaxRewrittenBody bytes of valid UTF-8 are rewritten, anything else
// passes unchanged.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/app/exchange_bodies.h"
#include "internal/base/error.h"
#include "internal/domain/mocks/store.h"
#include "internal/platform/capture/decode.h"

namespace vantrell::app {

class Session;

inline constexpr size_t kMaxRewrittenBody = 8388608;

// A reader of `reader`'s bytes with the addresses of `bases` rewritten (RewriteBaseURLs),
// when at most kMaxRewrittenBody bytes of valid UTF-8 came; otherwise the bytes already read
// followed by the rest of `reader`, unchanged. A read failure is given again once the bytes
// before it are replayed. `reader` must outlive the result.
std::unique_ptr<platform::capture::Reader> RewritingReader(platform::capture::Reader& reader,
                                                           const std::vector<std::string>& bases);

// Calls `save` with a stream change over the opened body (rewritten for `bases` when given,
// never when the body stays encoded), then closes the body.
base::Status StreamOpenedBody(
    BodyStream& stream, const std::vector<std::string>* bases,
    const std::function<base::Status(const domain::mocks::BodyChange&)>& save);

// Opens `body` in `session` and calls `save` with a stream change over it (rewritten for
// `bases` when given); closes the body afterwards. A body that cannot be opened is returned
// before `save` runs, so nothing is written.
base::Status StreamCapturedBody(
    const Session& session, const BodySource& body, const std::vector<std::string>* bases,
    const std::function<base::Status(const domain::mocks::BodyChange&)>& save);

namespace detail {

template <typename Save>
auto SaveStreamedFrom(BodyStream& stream, const std::vector<std::string>* bases, Save&& save)
    -> decltype(save(domain::mocks::BodyChange{})) {
  using Saved = typename decltype(save(domain::mocks::BodyChange{}))::value_type;
  if constexpr (std::is_void_v<Saved>) {
    return StreamOpenedBody(stream, bases, std::forward<Save>(save));
  } else {
    std::optional<Saved> saved;
    base::Status st = StreamOpenedBody(stream, bases, [&](const domain::mocks::BodyChange& change) {
      auto r = save(change);
      if (!r) return base::Status(base::Fail(std::move(r).error()));
      saved.emplace(std::move(*r));
      return base::Ok();
    });
    if (!st) return base::Fail(std::move(st).error());
    return std::move(*saved);
  }
}

}  // namespace detail

// Opens a captured body to be saved with a draft (Session::OpenBody).
base::Result<std::unique_ptr<BodyStream>> OpenCapturedBody(const Session& session,
                                                           const BodySource& body);

// `save` (BodyChange -> Result<T> or Status) with the opened captured body streamed into its
// body file; the body is closed afterwards.
template <typename Save>
auto SaveWithBody(BodyStream& stream, Save&& save) {
  return detail::SaveStreamedFrom(stream, nullptr, std::forward<Save>(save));
}

// SaveWithBody with the body passed through RewritingReader for `bases` first.
template <typename Save>
auto SaveRewrittenBody(BodyStream& stream, const std::vector<std::string>& bases, Save&& save) {
  return detail::SaveStreamedFrom(stream, &bases, std::forward<Save>(save));
}

// The same, opening `body` in `session` first; a body that cannot be opened is returned
// before `save` runs.
template <typename Save>
auto SaveWithBody(const Session& session, Save&& save, const BodySource& body)
    -> decltype(save(domain::mocks::BodyChange{})) {
  auto stream = OpenCapturedBody(session, body);
  if (!stream) return base::Fail(std::move(stream).error());
  return SaveWithBody(**stream, std::forward<Save>(save));
}
template <typename Save>
auto SaveRewrittenBody(const Session& session, const std::vector<std::string>& bases, Save&& save,
                       const BodySource& body) -> decltype(save(domain::mocks::BodyChange{})) {
  auto stream = OpenCapturedBody(session, body);
  if (!stream) return base::Fail(std::move(stream).error());
  return SaveRewrittenBody(**stream, bases, std::forward<Save>(save));
}

}  // namespace vantrell::app
