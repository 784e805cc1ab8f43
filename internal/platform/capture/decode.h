// Content-coding decoders over a pull-style byte reader: gzip (RFC 1952), deflate (the zlib
// format of RFC 1950, or raw DEFLATE data as some servers send it), br (RFC 7932) and zstd
// (RFC 8878). A stack of codings ("gzip, br") is not undone.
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

// The body carries no content coding (none, or "identity"): there is nothing to undo.
inline const base::Error ErrNotEncoded = base::Error::Sentinel("тело не сжато");
// The content coding is not one the decoders know.
inline const base::Error ErrUnknownEncoding =
    base::Error::Sentinel("неизвестное кодирование содержимого");
// Several content codings one over another.
inline const base::Error ErrStackedEncoding =
    base::Error::Sentinel("несколько кодирований содержимого подряд");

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

// Whether the encoding (trimmed, lower-cased) is "gzip", "x-gzip", "deflate", "br" or "zstd".
bool Decodable(std::string_view content_encoding);
// Whether the encoding names any coding at all (not empty, not "identity").
bool Encoded(std::string_view content_encoding);
// Why a body with this encoding is not decoded: ErrUnknownEncoding or ErrStackedEncoding,
// with the encoding in the text.
base::Error UnknownEncoding(std::string_view content_encoding);

// A decompressing reader over `source` for the content encoding: "gzip" and "x-gzip" read
// a gzip stream of one or more members (the first header is read at once, so a bad header
// is an error here); "deflate" reads the zlib format or, when the data does not start with
// a zlib header, raw DEFLATE; "br" one brotli stream; "zstd" one or more zstd frames. Any
// other encoding, the empty one included, gives no reader (nullptr) and no error. `source`
// must outlive the decoder; the caller closes it.
base::Result<std::unique_ptr<Reader>> NewDecoder(Reader& source, std::string_view content_encoding);

struct Decoded {
  std::string bytes;
  bool cut = false;  // more than `limit` bytes came out; `bytes` holds the first `limit`
};
// Decodes `bytes`, taking at most limit + 1 decoded bytes from the decoder. A stream cut
// short is accepted only when `complete` is false (a head of a longer body). Fails with
// ErrNotEncoded when there is nothing to undo, UnknownEncoding when no decoder knows the
// encoding, or the decoder's error when the data is bad.
base::Result<Decoded> Decode(std::string_view bytes, std::string_view content_encoding,
                             bool complete, int64_t limit);

}  // namespace vantrell::platform::capture
