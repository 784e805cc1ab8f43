#include "internal/app/exchange_bodies.h"

#include <algorithm>
#include <cstring>

#include "internal/app/session.h"

namespace vantrell::app {

namespace capture = platform::capture;
namespace traffic = domain::traffic;

base::Result<BodySource> BodyOf(std::string_view part, const traffic::Detail& d) {
  if (part == "request") {
    return BodySource{
        d.request_body,      d.request_body_ref, d.request_headers.Get("Content-Encoding"),
        d.request_truncated, d.request_size,     d.request_undecoded};
  }
  if (part == "response") {
    return BodySource{
        d.response_body,      d.response_body_ref, d.response_headers.Get("Content-Encoding"),
        d.response_truncated, d.response_size,     d.response_undecoded};
  }
  return base::Fail(ErrUnknownPart);
}

namespace {

// The inline copy as it is stored; closing does nothing.
class InlineStream final : public BodyStream {
 public:
  explicit InlineStream(std::string bytes) : bytes_(std::move(bytes)) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    const size_t k = std::min(n, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  base::Status Close() override { return base::Ok(); }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

// The raw bytes of a body file. Body files are not synced before their batch commits (that
// would cost a disk flush per file), so after a power cut a file can be shorter than its row
// says; the size on opening tells.
class FileStream : public BodyStream {
 public:
  FileStream(platform::safefs::File file, const BodySource& source)
      : file_(std::move(file)), short_(!source.truncated && file_.Size() < source.size) {}
  base::Result<size_t> Read(char* buf, size_t n) override { return file_.Read(buf, n); }
  base::Status Close() override { return file_.Close(); }
  bool Short() const override { return short_; }

 private:
  platform::safefs::File file_;
  bool short_;
};

// A body file read through its decoder, never more than kMaxDecodedBody bytes.
class DecodedStream final : public BodyStream {
 public:
  explicit DecodedStream(std::unique_ptr<FileStream> file) : file_(std::move(file)) {}
  base::Status Init(std::string_view encoding) {
    auto decoder = capture::NewDecoder(*file_, encoding);
    if (!decoder) return base::Fail(decoder.error());
    decoder_ = std::move(*decoder);
    return base::Ok();
  }
  bool HasDecoder() const { return decoder_ != nullptr; }
  std::unique_ptr<FileStream> TakeFile() { return std::move(file_); }

  base::Result<size_t> Read(char* buf, size_t n) override {
    const int64_t left = kMaxDecodedBody - read_;
    if (n == 0) return size_t{0};
    if (left <= 0) {
      // At the limit: one more byte tells whether the body went on past it, so that the
      // reader learns that what it got is only the body's beginning.
      if (!cut_) {
        char probe;
        auto more = decoder_->Read(&probe, 1);
        cut_ = more && *more > 0;
      }
      return size_t{0};
    }
    auto got = decoder_->Read(buf, std::min<size_t>(n, static_cast<size_t>(left)));
    if (got) read_ += static_cast<int64_t>(*got);
    return got;
  }
  base::Status Close() override {
    decoder_.reset();
    return file_->Close();
  }
  bool Short() const override { return cut_ || file_->Short(); }

 private:
  std::unique_ptr<FileStream> file_;
  std::unique_ptr<capture::Reader> decoder_;
  int64_t read_ = 0;
  bool cut_ = false;  // the decoded body went on past the limit
};

}  // namespace

namespace {

// Why the inline copy is raw: as recorded, or, for a row recorded without a reason, an
// encoding that no decoder knows.
std::string InlineUndecoded(const BodySource& source) {
  if (!source.undecoded.empty()) return source.undecoded;
  if (capture::Encoded(source.encoding) && !capture::Decodable(source.encoding)) {
    return capture::UnknownEncoding(source.encoding).Text();
  }
  return {};
}

base::Result<std::unique_ptr<FileStream>> OpenFile(
    const platform::storage::bodyfiles::Store& bodies, const BodySource& source) {
  VT_ASSIGN_OR_RETURN(platform::safefs::File file, bodies.Open(source.ref));
  return std::make_unique<FileStream>(std::move(file), source);
}

// A body file through its decoder; the raw file with the reason when its encoding names no
// known coding or its compressed header is bad.
base::Result<std::unique_ptr<BodyStream>> OpenFileDecoded(
    const platform::storage::bodyfiles::Store& bodies, const BodySource& source) {
  VT_ASSIGN_OR_RETURN(std::unique_ptr<FileStream> file, OpenFile(bodies, source));
  if (!capture::Encoded(source.encoding)) return std::unique_ptr<BodyStream>(std::move(file));
  if (!capture::Decodable(source.encoding)) {
    file->SetUndecoded(capture::UnknownEncoding(source.encoding).Text());
    return std::unique_ptr<BodyStream>(std::move(file));
  }
  auto decoded = std::make_unique<DecodedStream>(std::move(file));
  if (auto st = decoded->Init(source.encoding); !st) {
    std::unique_ptr<FileStream> raw = decoded->TakeFile();
    (void)raw->Close();
    VT_ASSIGN_OR_RETURN(raw, OpenFile(bodies, source));
    raw->SetUndecoded(base::Wrap("распаковать тело", st.error()).Text());
    return std::unique_ptr<BodyStream>(std::move(raw));
  }
  return std::unique_ptr<BodyStream>(std::move(decoded));
}

// Whether a read failure of a decoded body file is only the end of a file cut in the middle
// of its compressed stream: at the stored limit, or shorter than its row says.
bool CutShort(const base::Error& err, const BodySource& source, const BodyStream& stream) {
  return (source.truncated || stream.Short()) && base::Is(err, capture::ErrUnexpectedEof);
}

}  // namespace

base::Result<std::unique_ptr<BodyStream>> OpenStoredBody(
    const platform::storage::bodyfiles::Store& bodies, const BodySource& source) {
  if (source.ref.empty()) {
    auto stream = std::make_unique<InlineStream>(source.inline_bytes);
    stream->SetUndecoded(InlineUndecoded(source));
    return std::unique_ptr<BodyStream>(std::move(stream));
  }
  VT_ASSIGN_OR_RETURN(std::unique_ptr<BodyStream> first, OpenFileDecoded(bodies, source));
  if (!capture::Decodable(source.encoding) || !first->Undecoded().empty()) return first;
  // Decoded data cannot be taken back once handed on, so the file is decoded through once
  // before: a body that turns out damaged half-way is given raw, whole, instead.
  std::string buf(64 * 1024, '\0');
  std::optional<base::Error> failure;
  for (;;) {
    auto got = first->Read(buf.data(), buf.size());
    if (!got) {
      if (!CutShort(got.error(), source, *first)) failure = std::move(got).error();
      break;
    }
    if (*got == 0) break;
  }
  (void)first->Close();
  if (!failure) return OpenFileDecoded(bodies, source);
  VT_ASSIGN_OR_RETURN(std::unique_ptr<FileStream> raw, OpenFile(bodies, source));
  raw->SetUndecoded(base::Wrap("распаковать тело", *failure).Text());
  return std::unique_ptr<BodyStream>(std::move(raw));
}

namespace {

// Reads at most `want` bytes; a cut compressed file ends the read quietly.
base::Status ReadHead(BodyStream& stream, const BodySource& source, size_t want,
                      std::string* bytes) {
  bytes->resize(want);
  size_t have = 0;
  base::Status status = base::Ok();
  while (have < want) {
    auto got = stream.Read(bytes->data() + have, want - have);
    if (!got) {
      // A file cut at the stored limit ends in the middle of its compressed stream: what
      // decoded so far is the preview.
      if (!CutShort(got.error(), source, stream)) {
        status = base::Fail(std::move(got).error());
      }
      break;
    }
    if (*got == 0) break;
    have += *got;
  }
  bytes->resize(have);
  return status;
}

}  // namespace

BodyPreviewResult PreviewStoredBody(const platform::storage::bodyfiles::Store& bodies,
                                    const BodySource& source, int64_t n) {
  if (source.ref.empty()) {
    return {source.inline_bytes, !source.truncated, base::Ok(), InlineUndecoded(source)};
  }
  auto stream = OpenFileDecoded(bodies, source);
  if (!stream) return {source.inline_bytes, false, base::Fail(stream.error()), {}};
  const size_t want = static_cast<size_t>(std::max<int64_t>(n, 0)) + 1;
  std::string bytes;
  const bool decoding = capture::Decodable(source.encoding) && (*stream)->Undecoded().empty();
  base::Status read = ReadHead(**stream, source, want, &bytes);
  if (!read && !decoding) {
    (void)(*stream)->Close();
    return {source.inline_bytes, false, base::Fail(base::Wrap("прочитать тело", read.error())), {}};
  }
  if (!read) {
    // The compressed data is damaged: the raw head, with the reason.
    (void)(*stream)->Close();
    auto raw = OpenFile(bodies, source);
    if (!raw) return {source.inline_bytes, false, base::Fail(raw.error()), {}};
    stream = std::unique_ptr<BodyStream>(std::move(*raw));
    (*stream)->SetUndecoded(base::Wrap("распаковать тело", read.error()).Text());
    if (base::Status again = ReadHead(**stream, source, want, &bytes); !again) {
      (void)(*stream)->Close();
      return {
          source.inline_bytes, false, base::Fail(base::Wrap("прочитать тело", again.error())), {}};
    }
  }
  const size_t have = bytes.size();
  bool complete = !source.truncated && !(*stream)->Short();
  if (static_cast<int64_t>(have) > n) {
    bytes.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
    complete = false;
  }
  std::string undecoded = (*stream)->Undecoded();
  (void)(*stream)->Close();
  return {std::move(bytes), complete, base::Ok(), std::move(undecoded)};
}

base::Result<std::unique_ptr<capture::SpoolFile>> SessionSpool::Create(std::string_view name) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, sessions_.Session());
  return session->Bodies()->Create(name);
}

void SessionSpool::Remove(std::string_view name) {
  if (auto session = sessions_.Session()) (*session)->Bodies()->Remove(name);
}

}  // namespace vantrell::app
