#include "internal/platform/capture/decode.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "internal/base/text.h"

namespace vantrell::platform::capture {
namespace {

constexpr size_t kInputChunk = 32 * 1024;

std::string NormalizeEncoding(std::string_view encoding) {
  return std::string(base::TrimSpace(base::ToLower(encoding)));
}

// zlib's inflate over a Reader, for gzip (with member continuation) or raw deflate.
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
    if (inflateInit2(&zs_, gzip_ ? 15 + 16 : -15) != Z_OK) {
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

}  // namespace

base::Result<size_t> StringReader::Read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size());
  std::memcpy(buf, data_.data(), k);
  data_.remove_prefix(k);
  return k;
}

bool Decodable(std::string_view content_encoding) {
  std::string e = NormalizeEncoding(content_encoding);
  return e == "gzip" || e == "x-gzip" || e == "deflate";
}

base::Result<std::unique_ptr<Reader>> NewDecoder(Reader& source,
                                                 std::string_view content_encoding) {
  std::string e = NormalizeEncoding(content_encoding);
  bool gzip = e == "gzip" || e == "x-gzip";
  if (!gzip && e != "deflate") return std::unique_ptr<Reader>();
  auto reader = std::make_unique<InflateReader>(source, gzip);
  VT_RETURN_IF_ERROR(reader->Init());
  return std::unique_ptr<Reader>(std::move(reader));
}

std::optional<Decoded> Decode(std::string_view bytes, std::string_view content_encoding,
                              bool complete, int64_t limit) {
  StringReader source(bytes);
  auto decoder = NewDecoder(source, content_encoding);
  if (!decoder || *decoder == nullptr) return std::nullopt;
  const size_t cap = static_cast<size_t>(std::max<int64_t>(limit, 0));
  Decoded out;
  constexpr size_t kChunk = 64 * 1024;
  // Reads into `buf`; false when the data is bad (a cut stream is bad only when complete).
  auto read = [&](char* buf, size_t n, size_t* got) {
    auto r = (*decoder)->Read(buf, n);
    if (!r) {
      *got = 0;
      return base::Is(r.error(), ErrUnexpectedEof) && !complete;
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
    if (!good) return std::nullopt;
    if (got == 0) {
      ended = true;
      break;
    }
  }
  if (!ended) {
    // One byte more than the limit tells whether the output was cut.
    char probe;
    size_t got = 0;
    if (!read(&probe, 1, &got)) return std::nullopt;
    out.cut = got == 1;
  }
  if (out.bytes.capacity() - out.bytes.size() > out.bytes.size() / 8 + 4096) {
    out.bytes.shrink_to_fit();
  }
  return out;
}

}  // namespace vantrell::platform::capture
