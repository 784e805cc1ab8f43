#include "internal/platform/capture/capture.h"

#include <algorithm>

#include "internal/platform/capture/decode.h"

namespace vantrell::platform::capture {

namespace traffic = domain::traffic;

std::string FileName(std::string_view exchange_id, std::string_view part) {
  std::string name;
  name.reserve(exchange_id.size() + 1 + part.size());
  name.append(exchange_id).append(".").append(part);
  return name;
}

Body New(Options options) {
  if (options.inline_limit < 1) options.inline_limit = kDefaultInlineLimit;
  if (options.stored_limit < options.inline_limit) options.stored_limit = kDefaultStoredLimit;
  return Body(std::move(options));
}

Body::~Body() {
  if (file_) Abandon();
}

void Body::DropRoom() {
  if (room_ == 0) return;
  head_.resize(head_.size() - room_);
  room_ = 0;
}

void Body::Expect(int64_t bytes) {
  DropRoom();
  if (finished_ || file_ || bytes <= 0) return;
  expected_ = bytes;
  const int64_t keep = std::min({bytes, options_.inline_limit, kExpectReserve});
  if (static_cast<int64_t>(head_.capacity()) < keep) head_.reserve(static_cast<size_t>(keep));
}

std::span<char> Body::Room(size_t n) {
  DropRoom();
  const auto have = static_cast<int64_t>(head_.size());
  if (finished_ || file_ || expected_ <= have || options_.inline_limit <= have || n == 0) {
    return {};
  }
  const auto k = static_cast<size_t>(
      std::min({static_cast<int64_t>(n), expected_ - have, options_.inline_limit - have}));
  const size_t at = head_.size();
  // The new bytes are left as they are: the reader writes them before Commit takes any. The
  // length set is the one asked for: libstdc++ 12 hands the callback the grown capacity,
  // not the requested size, and returning that would keep uninitialised bytes.
  const size_t want = at + k;
  head_.resize_and_overwrite(want, [want](char*, size_t) { return want; });
  room_ = k;
  return {head_.data() + at, k};
}

void Body::Commit(size_t n) {
  n = std::min(n, room_);
  head_.resize(head_.size() - room_ + n);
  room_ = 0;
  size_ += static_cast<int64_t>(n);
}

size_t Body::Write(std::string_view data) {
  const size_t n = data.size();
  DropRoom();
  if (finished_) return n;
  size_ += static_cast<int64_t>(n);
  if (file_) {
    Store(data);
    return n;
  }
  const auto room = static_cast<size_t>(options_.inline_limit - static_cast<int64_t>(head_.size()));
  if (n <= room) {
    head_.append(data);
    return n;
  }
  head_.append(data.substr(0, room));
  if (Spill()) Store(data.substr(room));
  return n;
}

bool Body::Truncated() const {
  int64_t head = finished_ ? head_kept_ : static_cast<int64_t>(head_.size() - room_);
  int64_t kept = (file_ || in_file_) ? written_ : head;
  return overflow_ || kept < size_;
}

bool Body::Spill() {
  if (!options_.spool || options_.name.empty() || unusable_) return false;
  auto file = options_.spool->Create(options_.name);
  if (!file) {
    unusable_ = true;
    return false;
  }
  file_ = std::move(*file);
  Store(head_);
  return file_ != nullptr;
}

void Body::Store(std::string_view data) {
  if (!file_) return;
  int64_t allowed = options_.stored_limit - written_;
  if (allowed <= 0 || data.empty()) return;
  std::string_view chunk = data.substr(
      0, static_cast<size_t>(std::min<int64_t>(allowed, static_cast<int64_t>(data.size()))));
  if (!file_->Write(chunk)) {
    Abandon();
    return;
  }
  written_ += static_cast<int64_t>(chunk.size());
}

void Body::Abandon() {
  if (file_) (void)file_->Close();
  file_.reset();
  written_ = 0;
  unusable_ = true;
  if (options_.spool) options_.spool->Remove(options_.name);
}

traffic::Body Body::Result(std::string_view content_type, std::string_view content_encoding) {
  DropRoom();
  if (finished_) return {};
  head_kept_ = static_cast<int64_t>(head_.size());
  finished_ = true;
  traffic::Body body;
  if (size_ == 0) return body;  // "empty" whatever the content type says

  body.storage = std::string(traffic::kStorageInline);
  if (file_) {
    auto closed = file_->Close();
    file_.reset();
    if (closed) {
      in_file_ = true;
      body.storage = std::string(traffic::kStorageFile);
      body.ref = options_.name;
    } else {
      written_ = 0;
      if (options_.spool) options_.spool->Remove(options_.name);
    }
  }
  const bool complete = body.storage == traffic::kStorageInline && !Truncated();
  const int64_t limit =
      complete ? std::max(options_.inline_limit, kDecodedInlineLimit) : options_.inline_limit;
  if (auto decoded = Decode(head_, content_encoding, complete, limit)) {
    body.inline_bytes = std::move(decoded->bytes);
    overflow_ = complete && decoded->cut;
  } else {
    body.inline_bytes = std::move(head_);
    if (!base::Is(decoded.error(), ErrNotEncoded)) body.undecoded = decoded.error().Text();
  }
  head_.clear();
  body.size = size_;
  body.media_type = traffic::DetectBodyMediaType(content_type, body.inline_bytes);
  return body;
}

}  // namespace vantrell::platform::capture
