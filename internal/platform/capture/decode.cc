#include "internal/platform/capture/decode.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vantrell::platform::capture {
namespace {

constexpr size_t kInputChunk = 32 * 1024;

std::string NormalizeEncoding(std::string_view encoding) {
  return std::string(base::TrimSpace(base::ToLower(encoding)));
}

// zlib's inflate over a Reader, for gzip (with member continuation) or "deflate", which
// RFC 9110 defines as the zlib format (RFC 1950) and which servers also send as raw DEFLATE
// (RFC 1951): the first two bytes tell which one.
class InflateReader : public Reader {
 public:
  InflateReader(Reader& source, bool gzip) : source_(source), gzip_(gzip) {}
  ~InflateReader() override {
    if (initialised_) inflateEnd(&zs_);
  }
  InflateReader(const InflateReader&) = delete;
  InflateReader& operator=(const InflateReader&) = delete;

  base::Status Init() {
    std::memset(&zs_, 0, sizeof zs_);
    int bits = 15 + 16;
    if (!gzip_) {
      VT_RETURN_IF_ERROR(FillAtLeast(2));
      bits = ZlibHeader() ? 15 : -15;
    }
    if (inflateInit2(&zs_, bits) != Z_OK) {
      return base::Fail("не удалось начать распаковку");
    }
    initialised_ = true;
    if (gzip_) return ReadHeader();
    return base::Ok();
  }

  base::Result<size_t> Read(char* buf, size_t n) override {
    if (error_) return base::Fail(*error_);
    if (done_ || n == 0) return size_t{0};
    zs_.next_out = reinterpret_cast<Bytef*>(buf);
    zs_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    const size_t want = zs_.avail_out;
    while (true) {
      if (zs_.avail_in == 0 && !source_eof_) {
        if (auto st = Fill(); !st) return Stop(st.error(), want);
      }
      int rc = inflate(&zs_, Z_NO_FLUSH);
      size_t produced = want - zs_.avail_out;
      if (rc == Z_STREAM_END) {
        if (!gzip_) {
          done_ = true;
          return produced;
        }
        // Another gzip member may follow; anything else after a member is an error.
        if (zs_.avail_in == 0 && !source_eof_) {
          if (auto st = Fill(); !st) return Stop(st.error(), want);
        }
        if (zs_.avail_in == 0) {
          done_ = true;
          return produced;
        }
        inflateReset(&zs_);
        if (produced > 0) return produced;
        continue;
      }
      if (rc == Z_OK) {
        if (produced > 0) return produced;
        continue;
      }
      if (rc == Z_BUF_ERROR) {
        if (produced > 0) return produced;
        if (zs_.avail_in == 0 && source_eof_) return Stop(ErrUnexpectedEof, want);
        continue;
      }
      return Stop(Corrupt(), want);
    }
  }

 private:
  base::Error Corrupt() const {
    if (zs_.msg != nullptr) return base::Errorf("повреждённые сжатые данные: {}", zs_.msg);
    return base::Error::New("повреждённые сжатые данные");
  }

  // Remembers the error; hands out what this call already produced first.
  base::Result<size_t> Stop(const base::Error& err, size_t want) {
    error_ = err;
    size_t produced = want - zs_.avail_out;
    if (produced > 0) return produced;
    return base::Fail(err);
  }

  base::Status Fill() {
    if (!input_) input_ = std::make_unique<char[]>(kInputChunk);
    auto n = source_.Read(input_.get(), kInputChunk);
    if (!n) return base::Fail(n.error());
    if (*n == 0) source_eof_ = true;
    zs_.next_in = reinterpret_cast<Bytef*>(input_.get());
    zs_.avail_in = static_cast<uInt>(*n);
    return base::Ok();
  }

  // Reads until `want` bytes are buffered or the source ends (a reader may hand out less).
  base::Status FillAtLeast(size_t want) {
    if (!input_) input_ = std::make_unique<char[]>(kInputChunk);
    size_t have = 0;
    while (have < want && !source_eof_) {
      auto n = source_.Read(input_.get() + have, kInputChunk - have);
      if (!n) return base::Fail(n.error());
      if (*n == 0) source_eof_ = true;
      have += *n;
    }
    zs_.next_in = reinterpret_cast<Bytef*>(input_.get());
    zs_.avail_in = static_cast<uInt>(have);
    return base::Ok();
  }

  // A zlib header (RFC 1950 §2.2): method 8, a window of at most 32 KiB, and the two bytes
  // a multiple of 31. Raw DEFLATE data starting so is rare enough to ignore.
  bool ZlibHeader() const {
    if (zs_.avail_in < 2) return false;
    const unsigned cmf = zs_.next_in[0], flg = zs_.next_in[1];
    return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
  }

  // Runs inflate without room for output until the first member's header has been read.
  base::Status ReadHeader() {
    gz_header& head = header_;
    std::memset(&head, 0, sizeof head);
    inflateGetHeader(&zs_, &head);
    Bytef dummy;
    while (head.done == 0) {
      if (zs_.avail_in == 0) {
        if (source_eof_) {
          if (zs_.total_in == 0) return base::Fail("неверный заголовок gzip: нет данных");
          return base::Fail(ErrUnexpectedEof);
        }
        VT_RETURN_IF_ERROR(Fill());
        continue;
      }
      zs_.next_out = &dummy;
      zs_.avail_out = 0;
      int rc = inflate(&zs_, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) {
        if (zs_.msg != nullptr)
          return base::Fail(base::Errorf("неверный заголовок gzip: {}", zs_.msg));
        return base::Fail("неверный заголовок gzip");
      }
      if (rc == Z_STREAM_END) break;
      if (rc == Z_BUF_ERROR && zs_.avail_in > 0 && head.done == 0) {
        return base::Fail("неверный заголовок gzip");
      }
    }
    return base::Ok();
  }

  Reader& source_;
  bool gzip_;
  z_stream zs_{};
  gz_header header_{};  // filled by zlib for the first member only
  bool initialised_ = false;
  std::unique_ptr<char[]> input_;
  bool source_eof_ = false;
  bool done_ = false;
  std::optional<base::Error> error_;
};

// Pulls input for the streaming decoders below in pieces of kInputChunk.
class InputBuffer {
 public:
  explicit InputBuffer(Reader& source) : source_(source) {}
  // Refills when everything buffered was used; false at the end of the source.
  base::Result<bool> Refill() {
    if (!buf_) buf_ = std::make_unique<uint8_t[]>(kInputChunk);
    auto n = source_.Read(reinterpret_cast<char*>(buf_.get()), kInputChunk);
    if (!n) return base::Fail(n.error());
    if (*n == 0) eof_ = true;
    next = buf_.get();
    avail = *n;
    return *n > 0;
  }
  bool Eof() const { return eof_; }

  const uint8_t* next = nullptr;
  size_t avail = 0;

 private:
  Reader& source_;
  std::unique_ptr<uint8_t[]> buf_;
  bool eof_ = false;
};

// A decoder that remembers its failure: the bytes the failing call produced go out first,
// every call after it gives the failure again.
class LatchingReader : public Reader {
 protected:
  base::Result<size_t> Stop(const base::Error& err, size_t produced) {
    error_ = err;
    if (produced > 0) return produced;
    return base::Fail(err);
  }
  std::optional<base::Error> error_;
};

// Brotli (RFC 7932) over a Reader: one stream, nothing after it.
class BrotliReader : public LatchingReader {
 public:
  explicit BrotliReader(Reader& source)
      : in_(source), state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliReader() override {
    if (state_ != nullptr) BrotliDecoderDestroyInstance(state_);
  }
  BrotliReader(const BrotliReader&) = delete;
  BrotliReader& operator=(const BrotliReader&) = delete;

  base::Status Init() {
    if (state_ == nullptr) return base::Fail("не удалось начать распаковку");
    return base::Ok();
  }

  base::Result<size_t> Read(char* buf, size_t n) override {
    if (error_) return base::Fail(*error_);
    if (n == 0) return size_t{0};
    if (done_) {
      // Bytes after the end of the stream make the body bad.
      if (in_.avail == 0 && !in_.Eof()) {
        auto more = in_.Refill();
        if (!more) return Stop(more.error(), 0);
      }
      if (in_.avail > 0)
        return Stop(
            base::Error::New("повреждённые сжатые данные: данные после конца потока brotli"), 0);
      return size_t{0};
    }
    uint8_t* out = reinterpret_cast<uint8_t*>(buf);
    size_t avail_out = n;
    while (true) {
      BrotliDecoderResult rc =
          BrotliDecoderDecompressStream(state_, &in_.avail, &in_.next, &avail_out, &out, nullptr);
      const size_t produced = n - avail_out;
      if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
        done_ = true;
        if (produced > 0) return produced;
        return Read(buf, n);
      }
      if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return produced;
      if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
        if (produced > 0) return produced;
        auto more = in_.Refill();
        if (!more) return Stop(more.error(), produced);
        if (!*more) return Stop(ErrUnexpectedEof, produced);
        continue;
      }
      return Stop(base::Errorf("повреждённые сжатые данные: {}",
                               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_))),
                  produced);
    }
  }

 private:
  InputBuffer in_;
  BrotliDecoderState* state_;
  bool done_ = false;
};

// Zstandard (RFC 8878) over a Reader: one or more frames one after another. The window a
// frame may ask for is bounded (2^27 bytes, zstd's own default for streaming), so a hostile
// frame header cannot make it reserve gigabytes.
class ZstdReader : public LatchingReader {
 public:
  explicit ZstdReader(Reader& source) : in_(source), ctx_(ZSTD_createDCtx()) {}
  ~ZstdReader() override {
    if (ctx_ != nullptr) ZSTD_freeDCtx(ctx_);
  }
  ZstdReader(const ZstdReader&) = delete;
  ZstdReader& operator=(const ZstdReader&) = delete;

  base::Status Init() {
    if (ctx_ == nullptr) return base::Fail("не удалось начать распаковку");
    ZSTD_DCtx_setParameter(ctx_, ZSTD_d_windowLogMax, 27);
    return base::Ok();
  }

  base::Result<size_t> Read(char* buf, size_t n) override {
    if (error_) return base::Fail(*error_);
    if (n == 0 || done_) return size_t{0};
    ZSTD_outBuffer out{buf, n, 0};
    while (true) {
      // Inside a frame zstd may hold decoded bytes that did not fit before: it is asked
      // again even without new input. Outside one, more input is needed first.
      if (in_.avail == 0 && !(started_ && in_frame_)) {
        if (out.pos > 0) return out.pos;
        auto more = in_.Refill();
        if (!more) return Stop(more.error(), 0);
        if (!*more) {
          // The source ended between frames: cleanly, after at least one.
          if (!started_) return Stop(ErrUnexpectedEof, 0);
          done_ = true;
          return size_t{0};
        }
      }
      ZSTD_inBuffer in{in_.next, in_.avail, 0};
      const size_t rc = ZSTD_decompressStream(ctx_, &out, &in);
      in_.next += in.pos;
      in_.avail -= in.pos;
      if (ZSTD_isError(rc)) {
        return Stop(base::Errorf("повреждённые сжатые данные: {}", ZSTD_getErrorName(rc)), out.pos);
      }
      if (in.pos > 0) started_ = true;
      in_frame_ = rc != 0;  // 0: a frame ended and everything of it was handed out
      if (out.pos == out.size) return out.pos;
      if (in_.avail > 0 || !in_frame_) continue;
      if (out.pos > 0) return out.pos;
      // Inside a frame with every byte used and nothing more to hand out.
      auto more = in_.Refill();
      if (!more) return Stop(more.error(), 0);
      if (!*more) return Stop(ErrUnexpectedEof, 0);
    }
  }

 private:
  InputBuffer in_;
  ZSTD_DCtx* ctx_;
  bool started_ = false;
  bool in_frame_ = false;
  bool done_ = false;
};

enum class Coding { kNone, kGzip, kDeflate, kBrotli, kZstd, kUnknown };

Coding CodingOf(std::string_view content_encoding) {
  std::string e = NormalizeEncoding(content_encoding);
  if (e.empty() || e == "identity") return Coding::kNone;
  if (e == "gzip" || e == "x-gzip") return Coding::kGzip;
  if (e == "deflate") return Coding::kDeflate;
  if (e == "br") return Coding::kBrotli;
  if (e == "zstd") return Coding::kZstd;
  return Coding::kUnknown;
}

template <typename R, typename... Args>
base::Result<std::unique_ptr<Reader>> Started(Args&&... args) {
  auto reader = std::make_unique<R>(std::forward<Args>(args)...);
  VT_RETURN_IF_ERROR(reader->Init());
  return std::unique_ptr<Reader>(std::move(reader));
}

}  // namespace

base::Result<size_t> StringReader::Read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size());
  std::memcpy(buf, data_.data(), k);
  data_.remove_prefix(k);
  return k;
}

bool Decodable(std::string_view content_encoding) {
  Coding c = CodingOf(content_encoding);
  return c != Coding::kNone && c != Coding::kUnknown;
}

bool Encoded(std::string_view content_encoding) {
  return CodingOf(content_encoding) != Coding::kNone;
}

base::Result<std::unique_ptr<Reader>> NewDecoder(Reader& source,
                                                 std::string_view content_encoding) {
  switch (CodingOf(content_encoding)) {
    case Coding::kGzip:
      return Started<InflateReader>(source, true);
    case Coding::kDeflate:
      return Started<InflateReader>(source, false);
    case Coding::kBrotli:
      return Started<BrotliReader>(source);
    case Coding::kZstd:
      return Started<ZstdReader>(source);
    case Coding::kNone:
    case Coding::kUnknown:
      break;
  }
  return std::unique_ptr<Reader>();
}

base::Error UnknownEncoding(std::string_view content_encoding) {
  const std::string_view e = base::TrimSpace(content_encoding);
  const base::Error& kind =
      e.find(',') != std::string_view::npos ? ErrStackedEncoding : ErrUnknownEncoding;
  return base::Error::Wrapping(fmt::format("{}: {}", kind.Text(), base::Quote(e)), kind);
}

base::Result<Decoded> Decode(std::string_view bytes, std::string_view content_encoding,
                             bool complete, int64_t limit) {
  StringReader source(bytes);
  auto decoder = NewDecoder(source, content_encoding);
  if (!decoder) return base::Fail(decoder.error());
  if (*decoder == nullptr) {
    if (!Encoded(content_encoding)) return base::Fail(ErrNotEncoded);
    return base::Fail(UnknownEncoding(content_encoding));
  }
  std::optional<base::Error> failure;
  const size_t cap = static_cast<size_t>(std::max<int64_t>(limit, 0));
  Decoded out;
  constexpr size_t kChunk = 64 * 1024;
  // Reads into `buf`; false when the data is bad (a cut stream is bad only when complete).
  auto read = [&](char* buf, size_t n, size_t* got) {
    auto r = (*decoder)->Read(buf, n);
    if (!r) {
      *got = 0;
      if (base::Is(r.error(), ErrUnexpectedEof) && !complete) return true;
      failure = r.error();
      return false;
    }
    *got = *r;
    return true;
  };
  bool ended = false;
  while (out.bytes.size() < cap) {
    size_t old = out.bytes.size();
    size_t step = std::min(kChunk, cap - old);
    if (old + step > out.bytes.capacity()) {
      out.bytes.reserve(std::min(cap, std::max(out.bytes.capacity() * 2, old + step)));
    }
    out.bytes.resize(old + step);
    size_t got = 0;
    bool good = read(out.bytes.data() + old, step, &got);
    out.bytes.resize(old + got);
    if (!good) return base::Fail(*failure);
    if (got == 0) {
      ended = true;
      break;
    }
  }
  if (!ended) {
    // One byte more than the limit tells whether the output was cut.
    char probe;
    size_t got = 0;
    if (!read(&probe, 1, &got)) return base::Fail(*failure);
    out.cut = got == 1;
  }
  if (out.bytes.capacity() - out.bytes.size() > out.bytes.size() / 8 + 4096) {
    out.bytes.shrink_to_fit();
  }
  return out;
}

}  // namespace vantrell::platform::capture
