#include "internal/app/captured_body_saves.h"

#include <algorithm>
#include <cstring>

#include "internal/app/session.h"
#include "internal/base/text.h"
#include "internal/domain/mocks/rule.h"

namespace vantrell::app {

namespace capture = platform::capture;
namespace mocks = domain::mocks;

namespace {

constexpr size_t kReadChunk = 64 * 1024;

size_t Give(std::string_view from, size_t& pos, char* buf, size_t n) {
  size_t k = std::min(n, from.size() - pos);
  std::memcpy(buf, from.data() + pos, k);
  pos += k;
  return k;
}

// A text held whole.
class TextReader final : public capture::Reader {
 public:
  explicit TextReader(std::string text) : text_(std::move(text)) {}
  base::Result<size_t> Read(char* buf, size_t n) override { return Give(text_, pos_, buf, n); }

 private:
  std::string text_;
  size_t pos_ = 0;
};

// The head already read, then the failure that ended it or the rest of the stream.
class ReplayReader final : public capture::Reader {
 public:
  ReplayReader(std::string head, std::optional<base::Error> failure, capture::Reader& rest)
      : head_(std::move(head)), failure_(std::move(failure)), rest_(rest) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ < head_.size()) return Give(head_, pos_, buf, n);
    if (failure_) return base::Fail(*failure_);
    return rest_.Read(buf, n);
  }

 private:
  std::string head_;
  size_t pos_ = 0;
  std::optional<base::Error> failure_;
  capture::Reader& rest_;
};

// The stream as the store reads it.
class StoreReader final : public mocks::BodyReader {
 public:
  explicit StoreReader(capture::Reader& reader) : reader_(reader) {}
  base::Result<size_t> Read(char* buf, size_t n) override { return reader_.Read(buf, n); }

 private:
  capture::Reader& reader_;
};

}  // namespace

std::unique_ptr<capture::Reader> RewritingReader(capture::Reader& reader,
                                                 const std::vector<std::string>& bases) {
  // One byte past the limit tells a body of exactly the limit from a longer one.
  const size_t cap = kMaxRewrittenBody + 1;
  std::string head;
  std::optional<base::Error> failure;
  bool ended = false;
  while (head.size() < cap) {
    const size_t at = head.size();
    head.resize(std::min(cap, at + kReadChunk));
    base::Result<size_t> n = reader.Read(head.data() + at, head.size() - at);
    if (!n) {
      head.resize(at);
      failure = std::move(n).error();
      break;
    }
    head.resize(at + *n);
    if (*n == 0) {
      ended = true;
      break;
    }
  }
  if (!ended || failure || head.size() > kMaxRewrittenBody || !base::ValidUtf8(head)) {
    return std::make_unique<ReplayReader>(std::move(head), std::move(failure), reader);
  }
  return std::make_unique<TextReader>(mocks::RewriteBaseURLs(head, bases));
}

base::Result<std::unique_ptr<BodyStream>> OpenCapturedBody(const Session& session,
                                                           const BodySource& body) {
  return session.OpenBody(body);
}

base::Status StreamCapturedBody(const Session& session, const BodySource& body,
                                const std::vector<std::string>* bases,
                                const std::function<base::Status(const mocks::BodyChange&)>& save) {
  VT_ASSIGN_OR_RETURN(std::unique_ptr<BodyStream> stream, session.OpenBody(body));
  return StreamOpenedBody(*stream, bases, save);
}

base::Status StreamOpenedBody(BodyStream& stream, const std::vector<std::string>* bases,
                              const std::function<base::Status(const mocks::BodyChange&)>& save) {
  std::unique_ptr<capture::Reader> rewritten;
  capture::Reader* source = &stream;
  // Compressed bytes are no text to rewrite, even where they happen to be valid UTF-8.
  if (bases != nullptr && stream.Undecoded().empty()) {
    rewritten = RewritingReader(stream, *bases);
    source = rewritten.get();
  }
  StoreReader reader(*source);
  mocks::BodyChange change;
  change.mode = mocks::BodyMode::kStream;
  change.reader = &reader;
  base::Status st = save(change);
  // A read-only body: closing it can fail only in ways that leave the saved copy whole.
  (void)stream.Close();
  return st;
}

}  // namespace vantrell::app
