// Bodies in every content coding a browser offers, made by the real encoders, for tests of
// the decoders and of everything that reads a recorded body as content.
#pragma once

#include <brotli/encode.h>
#include <zstd.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/capture/zlib_test_util.h"

namespace vantrell::testing {

inline std::string Brotli(std::string_view data, int quality = 5) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("BrotliEncoderCompress");
  }
  out.resize(size);
  return out;
}

inline std::string Zstd(std::string_view data, int level = 3) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(size)) throw std::runtime_error("ZSTD_compress");
  out.resize(size);
  return out;
}

// One content coding: the Content-Encoding value and the encoder; `decodable` is false for
// a coding the program keeps as it is (a stack of two).
struct Coding {
  const char* name;  // for test messages
  const char* header;
  std::string (*encode)(std::string_view);
  bool decodable;
};

inline std::vector<Coding> BrowserCodings() {
  using platform::capture::testing::Compress;
  using platform::capture::testing::Wrap;
  return {
      {"identity", "", [](std::string_view d) { return std::string(d); }, true},
      {"gzip", "gzip", [](std::string_view d) { return Compress(d, Wrap::kGzip); }, true},
      {"raw deflate", "deflate", [](std::string_view d) { return Compress(d, Wrap::kRaw); }, true},
      {"zlib deflate", "deflate", [](std::string_view d) { return Compress(d, Wrap::kZlib); },
       true},
      {"br", "br", [](std::string_view d) { return Brotli(d); }, true},
      {"zstd", "zstd", [](std::string_view d) { return Zstd(d); }, true},
      {"gzip, gzip", "gzip, gzip",
       [](std::string_view d) { return Compress(Compress(d, Wrap::kGzip), Wrap::kGzip); }, false},
      {"damaged gzip", "gzip",
       [](std::string_view d) {
         std::string z = Compress(d, Wrap::kGzip);
         z[z.size() - 6] ^= 0x5a;  // inside the CRC32 of the trailer
         return z;
       },
       false},
  };
}

}  // namespace vantrell::testing
