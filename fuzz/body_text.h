// A message body read to its end through one of the engine's body sources, for comparing
// outcomes: the bytes, and how it ended. The read buffer the source fills from stays within
// its bound after every read.
#pragma once

#include <string>

#include "fuzz/fuzz_input.h"
#include "internal/proxy/body_source.h"
#include "internal/proxy/copy_buffer.h"
#include "internal/proxy/framing.h"

namespace vantrell::fuzz {

struct BodyText {
  std::string bytes;
  std::string error;  // empty when the body was read to its end
  bool malformed = false;
  bool operator==(const BodyText&) const = default;
};

inline proxy::io::asio::awaitable<BodyText> ReadBodyText(proxy::BodySource& body,
                                                         const proxy::io::beast::flat_buffer& buf) {
  BodyText out;
  proxy::CopyBuffer chunk;
  for (;;) {
    auto r = co_await body.Read(proxy::io::asio::buffer(chunk.get(), proxy::kCopyBuffer));
    VT_FUZZ_CHECK(buf.size() <= proxy::kMaxReadBuffer);
    if (r.err) {
      out.error = r.err->Text();
      out.malformed = r.malformed;
      break;
    }
    if (r.eof) break;
    out.bytes.append(chunk.get(), r.n);
  }
  co_return out;
}

}  // namespace vantrell::fuzz
