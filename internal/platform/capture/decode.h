// Content-coding decoders (gzip and raw deflate) over a pull-style byte reader.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vantrell::platform::capture {

// The compressed data ended in the middle of a stream.
inline const base::Error ErrUnexpectedEof =
    base::Error::Sentinel("неожиданный конец сжатых данных");

// A source of bytes read in pieces.
class Reader {
 public:
  virtual ~Reader() = default;
  // Up to `n` bytes into `buf`; 0 means the end of the data (for n > 0).
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
};

// A reader over bytes held elsewhere; the bytes must outlive it.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string_view data) : data_(data) {}
  base::Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string_view data_;
};

// Whether the encoding (trimmed, lower-cased) is "gzip", "x-gzip" or "deflate".
bool Decodable(std::string_view content_encoding);

// A decompressing reader over `source` for the content encoding: "gzip" and "x-gzip" read
// a gzip stream of one or more members (the first header is read at once, so a bad header
// is an error here), "deflate" reads raw DEFLATE data (RFC 1951, no zlib wrapper). Any
// other encoding, the empty one included, gives no reader (nullptr) and no error. `source`
// must outlive the decoder; the caller closes it.
base::Result<std::unique_ptr<Reader>> NewDecoder(Reader& source, std::string_view content_encoding);

struct Decoded {
  std::string bytes;
  bool cut = false;  // more than `limit` bytes came out; `bytes` holds the first `limit`
};
// Decodes `bytes`, taking at most limit + 1 decoded bytes from the decoder. A stream cut
// short is accepted only when `complete` is false (a head of a longer body). Nothing when
// the encoding is not decodable or the data is bad.
std::optional<Decoded> Decode(std::string_view bytes, std::string_view content_encoding,
                              bool complete, int64_t limit);

}  // namespace vantrell::platform::capture
