// Reply bodies: small ones are read whole on the I/O thread (a short read of a local file,
// cheaper than a trip to another thread) and have "{{baseUrl}}" replaced; large ones stream
// unchanged and are read on threads of their own, so that a long or stalling read holds up
// only the answer that reads it, never the I/O threads that serve the other connections.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/mockserver/server.h"

namespace vantrell::mockserver {

// Bodies up to this size are held in memory so that "{{baseUrl}}" can be replaced in them;
// larger ones stream unchanged.
inline constexpr int64_t kMaxSubstituted = 8 * 1024 * 1024;

// A reply body ready to send: in memory, or a stream of `size` bytes.
struct LoadedBody {
  std::string data;
  std::shared_ptr<Body> stream;  // shared with the reading thread, which may outlive the answer
  int64_t size = 0;
};

// `text` with every "{{baseUrl}}" replaced by `base_url`.
std::string SubstituteBaseUrl(std::string_view text, std::string_view base_url);

// Opens the body. One that reports at most kMaxSubstituted bytes is read (at most one byte
// more), closed and has every "{{baseUrl}}" replaced by `base_url`; a larger one is left
// open to stream.
base::Result<LoadedBody> LoadReplyBody(const BodyOpener& open, std::string_view base_url);
// The next at most `n` bytes of a streamed body, read off the I/O threads; empty at its end.
boost::asio::awaitable<base::Result<std::string>> ReadBodyChunk(std::shared_ptr<Body> body,
                                                                size_t n);

}  // namespace vantrell::mockserver
