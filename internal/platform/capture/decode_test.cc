#include "internal/platform/capture/decode.h"

#include <gtest/gtest.h>

#include "internal/platform/capture/zlib_test_util.h"
#include "internal/testing/content_codings.h"

namespace vantrell::platform::capture {
namespace {

using testing::Compress;
using testing::Gzip;
using testing::Wrap;

// Reads everything a decoder gives; the error, if any, ends it.
base::Result<std::string> ReadAll(std::string_view data, std::string_view encoding,
                                  size_t piece = 7) {
  StringReader source(data);
  auto dec = NewDecoder(source, encoding);
  if (!dec) return base::Fail(dec.error());
  if (*dec == nullptr) return base::Fail("no decoder");
  std::string out;
  std::string buf(piece, '\0');
  while (true) {
    auto n = (*dec)->Read(buf.data(), buf.size());
    if (!n) return base::Fail(n.error());
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

TEST(CaptureDecoder, Encodings) {
  for (const char* e : {" GZIP ", "x-gzip", "Deflate", "br", " ZSTD"}) {
    EXPECT_TRUE(Decodable(e)) << e;
    EXPECT_TRUE(Encoded(e)) << e;
  }
  for (const char* e : {"", "identity", "compress", "gzip, br", "gzip, gzip"}) {
    EXPECT_FALSE(Decodable(e)) << e;
    EXPECT_EQ(Encoded(e), std::string_view(e) != "" && std::string_view(e) != "identity") << e;
    StringReader source("abc");
    auto dec = NewDecoder(source, e);
    ASSERT_TRUE(dec.has_value()) << e;
    EXPECT_EQ(*dec, nullptr) << e;
  }
  EXPECT_TRUE(base::Is(Decode("abc", "", true, 10).error(), ErrNotEncoded));
  EXPECT_TRUE(base::Is(Decode("abc", "Identity", true, 10).error(), ErrNotEncoded));
  auto unknown = Decode("abc", "compress", true, 10);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(base::Is(unknown.error(), ErrUnknownEncoding));
  EXPECT_EQ(unknown.error().Text(), "неизвестное кодирование содержимого: \"compress\"");
  auto stacked = Decode("abc", " gzip, gzip ", true, 10);
  ASSERT_FALSE(stacked);
  EXPECT_TRUE(base::Is(stacked.error(), ErrStackedEncoding));
  EXPECT_EQ(stacked.error().Text(), "несколько кодирований содержимого подряд: \"gzip, gzip\"");
}

// Every coding a browser offers, at the sizes around the decoders' buffers, read in pieces
// of several sizes: the bytes come back exactly.
TEST(CaptureDecoder, EveryCodingRoundTripsAtBufferBoundaries) {
  std::string sample;
  for (int i = 0; sample.size() < (1u << 20) + 1; ++i) sample += fmt::format("{} row;", i * 7919);
  const size_t sizes[] = {0, 1, 2, 32767, 32768, 32769, 65536, (1u << 20) + 1};
  for (const auto& coding : vantrell::testing::BrowserCodings()) {
    if (!coding.decodable || std::string_view(coding.header).empty()) continue;
    for (size_t size : sizes) {
      const std::string plain = sample.substr(0, size);
      const std::string encoded = coding.encode(plain);
      for (size_t piece : {size_t{1}, size_t{4096}, size_t{65537}}) {
        if (piece == 1 && size > 70000) continue;
        auto out = ReadAll(encoded, coding.header, piece);
        ASSERT_TRUE(out.has_value()) << coding.name << " " << size << ": " << out.error().Text();
        EXPECT_EQ(*out, plain) << coding.name << " " << size << " piece " << piece;
      }
      auto whole = Decode(encoded, coding.header, true, 8388608);
      ASSERT_TRUE(whole.has_value()) << coding.name << " " << size;
      EXPECT_EQ(whole->bytes, plain) << coding.name;
      EXPECT_FALSE(whole->cut);
    }
  }
  // zstd frames one after another are one body.
  auto frames = ReadAll(vantrell::testing::Zstd("one ") + vantrell::testing::Zstd("two"), "zstd");
  ASSERT_TRUE(frames.has_value()) << frames.error().Text();
  EXPECT_EQ(*frames, "one two");
}

TEST(CaptureDecoder, GzipMembersAreReadOneAfterAnother) {
  std::string two = Gzip("hello, ") + Gzip("") + Gzip("world");
  for (size_t piece : {1, 7, 4096}) {
    auto out = ReadAll(two, "gzip", piece);
    ASSERT_TRUE(out.has_value()) << out.error().Text();
    EXPECT_EQ(*out, "hello, world");
  }
}

TEST(CaptureDecoder, BadStreamsFail) {
  const std::string text(5000, 'q');
  std::string gz = Gzip(text + "tail");
  std::string bad_crc = gz;
  bad_crc[bad_crc.size() - 6] ^= 0x5a;  // inside the CRC32 of the trailer
  std::string bad_size = gz;
  bad_size[bad_size.size() - 1] ^= 0x01;  // ISIZE
  const struct {
    const char* name;
    std::string data;
    const char* encoding;
    bool unexpected_eof;
  } cases[] = {
      {"bad crc", bad_crc, "gzip", false},
      {"bad length", bad_size, "gzip", false},
      {"garbage after a member", gz + "junk-junk-junk", "gzip", false},
      {"truncated gzip", gz.substr(0, gz.size() / 2), "gzip", true},
      {"truncated trailer", gz.substr(0, gz.size() - 3), "gzip", true},
      {"half a second header", gz + gz.substr(0, 5), "gzip", true},
      {"truncated deflate", Compress(text, Wrap::kRaw).substr(0, 10), "deflate", true},
      {"truncated zlib deflate", Compress(text, Wrap::kZlib).substr(0, 10), "deflate", true},
      {"bad zlib checksum",
       [&] {
         std::string z = Compress(text, Wrap::kZlib);
         z.back() ^= 0x01;
         return z;
       }(),
       "deflate", false},
      {"truncated br", vantrell::testing::Brotli(text).substr(0, 6), "br", true},
      {"empty br", "", "br", true},
      {"garbage as br", "\xff\xff\xff\xff not brotli", "br", false},
      {"garbage after br", vantrell::testing::Brotli(text) + "junk", "br", false},
      {"truncated zstd", vantrell::testing::Zstd(text).substr(0, 12), "zstd", true},
      {"empty zstd", "", "zstd", true},
      {"garbage as zstd", "not zstd at all", "zstd", false},
      {"garbage after zstd", vantrell::testing::Zstd(text) + "junk-junk", "zstd", false},
  };
  for (const auto& c : cases) {
    auto out = ReadAll(c.data, c.encoding);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(base::Is(out.error(), ErrUnexpectedEof), c.unexpected_eof)
        << c.name << ": " << out.error().Text();
  }
}

TEST(CaptureDecoder, RawDeflate) {
  auto out = ReadAll(Compress("raw deflate data", Wrap::kRaw), "deflate");
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(*out, "raw deflate data");
}

TEST(CaptureDecoder, GzipHeaderIsReadWhenTheDecoderIsMade) {
  for (std::string data :
       {std::string("not gzip at all"), std::string(""), std::string("\x1f\x8b\x08", 3)}) {
    StringReader source(data);
    auto dec = NewDecoder(source, "gzip");
    EXPECT_FALSE(dec.has_value()) << data.size();
  }
  // A header with a file name and a comment is read through.
  std::string named = Gzip("x");
  named[3] = 0x18;  // FNAME | FCOMMENT
  named.insert(10, std::string("name\0comment\0", 13));
  auto out = ReadAll(named, "gzip");
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(*out, "x");
}

TEST(CaptureDecode, LimitsAndCompleteness) {
  std::string three_mib(3 << 20, 'a');
  std::string gz = Gzip(three_mib);

  auto whole = Decode(gz, "gzip", true, 8388608);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->bytes.size(), three_mib.size());
  EXPECT_FALSE(whole->cut);

  auto cut = Decode(gz, "gzip", true, 1000);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->bytes, std::string(1000, 'a'));
  EXPECT_TRUE(cut->cut);

  // A head cut in the middle of the stream: accepted only when not complete.
  std::string head = gz.substr(0, gz.size() / 2);
  EXPECT_FALSE(Decode(head, "gzip", true, 8388608).has_value());
  auto partial = Decode(head, "gzip", false, 8388608);
  ASSERT_TRUE(partial.has_value());
  EXPECT_GT(partial->bytes.size(), 0u);
  EXPECT_EQ(partial->bytes, three_mib.substr(0, partial->bytes.size()));

  EXPECT_FALSE(Decode("plain", "br", true, 100).has_value());
}

// A small body that expands enormously stops at the limit in every coding, and never holds
// much more than the limit in memory.
TEST(CaptureDecode, BombsStopAtTheLimitInEveryCoding) {
  const std::string zeros(64u << 20, '\0');
  const std::pair<const char*, std::string> bombs[] = {
      {"br", vantrell::testing::Brotli(zeros)},
      {"zstd", vantrell::testing::Zstd(zeros)},
      {"deflate", Compress(std::string(1 << 20, '\0'), Wrap::kZlib, 64, 9)},
  };
  for (const auto& [encoding, bomb] : bombs) {
    ASSERT_LT(bomb.size(), 1u << 20) << encoding;
    auto out = Decode(bomb, encoding, true, 8388608);
    ASSERT_TRUE(out.has_value()) << encoding << ": " << out.error().Text();
    EXPECT_EQ(out->bytes.size(), 8388608u) << encoding;
    EXPECT_TRUE(out->cut) << encoding;
    EXPECT_LE(out->bytes.capacity(), 8388608u + (1u << 20)) << encoding;
  }
}

TEST(CaptureDecode, GzipBombStopsAtTheLimit) {
  // 512 MiB of zeros in about half a megabyte.
  std::string zeros(1 << 20, '\0');
  std::string bomb = Compress(zeros, Wrap::kGzip, 512, 9);
  ASSERT_LT(bomb.size(), 1u << 20);
  auto out = Decode(bomb, "gzip", true, 8388608);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->bytes.size(), 8388608u);
  EXPECT_TRUE(out->cut);
  EXPECT_LE(out->bytes.capacity(), 8388608u + (1u << 20));
}

}  // namespace
}  // namespace vantrell::platform::capture
