#include "internal/proxy/ws_frames.h"

#include <algorithm>

namespace vantrell::proxy {

namespace {

constexpr unsigned kOpText = 1;
constexpr unsigned kOpBinary = 2;
constexpr unsigned kOpClose = 8;
constexpr unsigned kOpPing = 9;
constexpr unsigned kOpPong = 10;

std::string_view ControlKind(unsigned op) {
  switch (op) {
    case kOpClose:
      return domain::traffic::kMessageClose;
    case kOpPing:
      return domain::traffic::kMessagePing;
    default:
      return domain::traffic::kMessagePong;
  }
}

bool IsControl(unsigned op) { return op == kOpClose || op == kOpPing || op == kOpPong; }

}  // namespace

FrameScanner::Fed FrameScanner::Feed(std::string_view data) {
  if (ended_) return {0, true};
  size_t i = 0;
  while (i < data.size()) {
    if (state_ == State::kPayload) {
      size_t k = static_cast<size_t>(std::min<uint64_t>(length_ - position_, data.size() - i));
      std::string_view chunk = data.substr(i, k);
      if (IsControl(first_ & 0x0f)) {
        if (control_.size() < kMaxControlPayload) {
          control_.append(chunk.substr(0, kMaxControlPayload - control_.size()));
        }
      } else if (assembly_ != nullptr) {
        assembly_->Add(chunk, position_, key_);
      }
      position_ += k;
      i += k;
      if (position_ == length_) {
        EndFrame();
        if (ended_) return {i, true};
      }
      continue;
    }
    field_[have_++] = static_cast<unsigned char>(data[i++]);
    if (have_ < need_) continue;
    have_ = 0;
    switch (state_) {
      case State::kHead: {
        first_ = field_[0];
        second_ = field_[1];
        unsigned len7 = second_ & 0x7f;
        if (len7 == 126 || len7 == 127) {
          state_ = State::kLength;
          need_ = len7 == 126 ? 2 : 8;
          continue;
        }
        length_ = len7;
        break;
      }
      case State::kLength: {
        length_ = 0;
        for (size_t b = 0; b < need_; ++b) length_ = (length_ << 8) | field_[b];
        if (need_ == 8 && length_ > kMaxFrameLength) {
          // "недопустимая длина кадра": the length bytes have reached the peer already.
          ended_ = true;
          return {i, true};
        }
        break;
      }
      case State::kMask:
        key_ = std::array<unsigned char, 4>{field_[0], field_[1], field_[2], field_[3]};
        BeginPayload();
        if (ended_) return {i, true};
        continue;
      case State::kPayload:
        break;
    }
    // The length is known: a masking key may follow.
    if ((second_ & 0x80) != 0) {
      state_ = State::kMask;
      need_ = 4;
      continue;
    }
    BeginPayload();
    if (ended_) return {i, true};
  }
  return {i, false};
}

void FrameScanner::BeginPayload() {
  unsigned op = first_ & 0x0f;
  if ((op == kOpText || op == kOpBinary) && assembly_ != nullptr) {
    assembly_->Start(op == kOpText ? domain::traffic::kMessageText
                                   : domain::traffic::kMessageBinary);
  }
  position_ = 0;
  control_.clear();
  state_ = State::kPayload;
  if (length_ == 0) EndFrame();
}

void FrameScanner::EndFrame() {
  unsigned op = first_ & 0x0f;
  if (op == kOpText || op == kOpBinary) ++messages_;
  if (IsControl(op)) {
    if (assembly_ != nullptr) {
      assembly_->Control(ControlKind(op), control_, static_cast<int64_t>(length_), key_);
    }
    if (op == kOpClose) ended_ = closed_ = true;
  } else if ((first_ & 0x80) != 0 && assembly_ != nullptr) {
    assembly_->Finish();
  }
  state_ = State::kHead;
  need_ = 2;
  have_ = 0;
  key_.reset();
  control_.clear();
}

}  // namespace vantrell::proxy
