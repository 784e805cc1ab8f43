// Reads WebSocket frames (RFC 6455, section 5.2) in passing, for one direction of a relay:
// the relay writes every byte it reads unchanged and only learns from the scanner how far
// it may go. The scanner counts data messages, shows each frame to the direction's
// `Assembly`, and says where the direction ends: after a close frame, or right after the
// length bytes of a frame announcing more than 2^62 bytes ("недопустимая длина кадра").
//
// Extensions are not understood (the relay keeps them from being negotiated). A control
// frame announcing more than 125 bytes is relayed whole; only its first 125 bytes are kept.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/proxy/ws_messages.h"

namespace vantrell::proxy {

inline constexpr uint64_t kMaxFrameLength = uint64_t{1} << 62;
inline constexpr size_t kMaxControlPayload = 125;

class FrameScanner {
 public:
  explicit FrameScanner(Assembly* assembly) : assembly_(assembly) {}

  struct Fed {
    size_t pass = 0;   // bytes of the input to relay
    bool end = false;  // the direction ends after them
  };
  // Takes the next bytes of the direction. Once it said `end`, it takes nothing more.
  Fed Feed(std::string_view data);

  // Data frames (text or binary) seen in full.
  int64_t messages() const { return messages_; }
  bool ended() const { return ended_; }
  // The direction ended with a close frame (not with an invalid length).
  bool closed() const { return closed_; }

 private:
  enum class State { kHead, kLength, kMask, kPayload };
  // The frame head is complete: decide what its payload is.
  void BeginPayload();
  void EndFrame();

  Assembly* assembly_;
  State state_ = State::kHead;
  std::array<unsigned char, 8> field_{};
  size_t need_ = 2;  // bytes of the current head field still to come
  size_t have_ = 0;
  unsigned char first_ = 0;
  unsigned char second_ = 0;
  uint64_t length_ = 0;
  uint64_t position_ = 0;  // of the payload consumed so far
  MaskKey key_;
  std::string control_;  // the kept start of a control frame's payload
  int64_t messages_ = 0;
  bool ended_ = false;
  bool closed_ = false;
};

}  // namespace vantrell::proxy
