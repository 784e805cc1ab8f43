#include "internal/requester/gunzip.h"

#include "internal/platform/capture/decode.h"

namespace vantrell::requester {

Gunzip::Gunzip() { ok_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK; }

Gunzip::~Gunzip() {
  if (ok_) inflateEnd(&zs_);
}

base::Status Gunzip::Write(std::string_view in, const std::function<void(std::string_view)>& out) {
  if (!ok_) {
    return base::Fail(base::Error::New("тело ответа: не удалось начать распаковку gzip"));
  }
  char buf[64 * 1024];
  zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs_.avail_in = static_cast<uInt>(in.size());
  while (zs_.avail_in > 0) {
    in_member_ = true;
    zs_.next_out = reinterpret_cast<Bytef*>(buf);
    zs_.avail_out = sizeof buf;
    int rc = inflate(&zs_, Z_NO_FLUSH);
    size_t got = sizeof buf - zs_.avail_out;
    if (got > 0) out(std::string_view(buf, got));
    if (rc == Z_STREAM_END) {
      // Another member may follow.
      in_member_ = false;
      inflateReset(&zs_);
      continue;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      // zlib's own wording is English and names its internals; the user reads which part broke.
      return base::Fail(base::Error::New(rc == Z_MEM_ERROR
                                             ? "тело ответа: не хватило памяти для распаковки gzip"
                                             : "тело ответа: данные gzip повреждены, распаковать "
                                               "тело не удалось"));
    }
    if (rc == Z_BUF_ERROR && got == 0) break;
  }
  return base::Ok();
}

base::Status Gunzip::Finish() const {
  if (in_member_) {
    return base::Fail(base::Wrap("тело ответа: сжатые данные gzip оборвались",
                                 platform::capture::ErrUnexpectedEof));
  }
  return base::Ok();
}

}  // namespace vantrell::requester
