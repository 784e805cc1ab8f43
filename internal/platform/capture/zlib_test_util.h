// Compression helpers for tests: real zlib streams.
#pragma once

#include <zlib.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantrell::platform::capture::testing {

enum class Wrap { kGzip, kRaw, kZlib };

// Compresses `repeat` copies of `data` into one stream.
inline std::string Compress(std::string_view data, Wrap wrap, size_t repeat = 1, int level = 6) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  int bits = wrap == Wrap::kGzip ? 15 + 16 : wrap == Wrap::kRaw ? -15 : 15;
  if (deflateInit2(&zs, level, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out;
  char buf[64 * 1024];
  for (size_t i = 0; i <= repeat; ++i) {
    bool last = i == repeat;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(last ? "" : data.data()));
    zs.avail_in = last ? 0 : static_cast<uInt>(data.size());
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  return out;
}

inline std::string Gzip(std::string_view data) { return Compress(data, Wrap::kGzip); }

}  // namespace vantrell::platform::capture::testing
