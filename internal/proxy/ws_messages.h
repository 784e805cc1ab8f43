// The recorder of WebSocket messages: per direction an `Assembly` joins the frames of one
// data message and keeps the unmasked start of its payload; per connection a
// `MessageRecorder` numbers finished messages, bounds what one connection may keep and hands
// them to the message sink in batches (32 messages, or 150 ms after the first of a batch).
//
// The sink is called outside the recorder's lock, on the relay's task or the timer's; it must
// not block (the application's sink queues the save on its own worker).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/traffic/exchange.h"
#include "internal/proxy/io.h"

namespace vantrell::proxy {

using MessageSink =
    std::function<void(std::string_view exchange_id, std::vector<domain::traffic::Message>)>;

struct RecorderLimits {
  int64_t messages = 1000;              // stored messages per connection
  int64_t kept_bytes = 4194304;         // kept body bytes of all stored messages
  size_t message_bytes = 16384;         // kept bytes of one data message
  size_t batch = 32;                    // a batch this large is delivered at once
  std::chrono::milliseconds wait{150};  // the longest a stored message waits
};

// A masking key as read from a frame head, or none.
using MaskKey = std::optional<std::array<unsigned char, 4>>;

class MessageRecorder : public std::enable_shared_from_this<MessageRecorder> {
 public:
  // `started` is the exchange's start; offsets count from it. The timer runs on `ex`.
  MessageRecorder(std::string exchange_id, std::chrono::steady_clock::time_point started,
                  MessageSink sink, io::asio::any_io_executor ex, RecorderLimits limits = {});

  // Stores one finished message or counts it as dropped.
  void Add(std::string_view direction, std::string_view kind, std::string body, int64_t size,
           bool truncated);
  // Delivers what is pending.
  void Flush();
  // Delivers what is pending and stores nothing more; returns the dropped count.
  int64_t Close();

  const RecorderLimits& limits() const { return limits_; }

 private:
  // Takes the pending batch and stops the timer; under mu_.
  std::vector<domain::traffic::Message> TakeLocked();
  void Deliver(std::vector<domain::traffic::Message> batch);

  const std::string id_;
  const std::chrono::steady_clock::time_point started_;
  const MessageSink sink_;
  const RecorderLimits limits_;
  std::mutex mu_;
  io::asio::steady_timer timer_;
  bool timer_running_ = false;
  int64_t sequence_ = 0;
  int64_t stored_ = 0;
  int64_t payload_ = 0;
  int64_t dropped_ = 0;
  std::vector<domain::traffic::Message> pending_;
  bool closed_ = false;
};

// One direction's message in progress. Without a recorder it does nothing.
class Assembly {
 public:
  Assembly(std::string_view direction, std::shared_ptr<MessageRecorder> recorder);

  // A text or binary frame begins a message; one still in progress is discarded.
  void Start(std::string_view kind);
  // A chunk of a data frame's payload at `position` in that frame's payload.
  void Add(std::string_view chunk, uint64_t position, const MaskKey& key);
  // The final frame of a message has passed.
  void Finish();
  // A close, ping or pong frame: a message of its own. `payload` is what was kept of it
  // (still masked), `size` its whole length.
  void Control(std::string_view kind, std::string_view payload, int64_t size, const MaskKey& key);

 private:
  const std::string direction_;
  const std::shared_ptr<MessageRecorder> recorder_;
  bool active_ = false;
  std::string kind_;
  std::string data_;
  int64_t size_ = 0;
  bool truncated_ = false;
};

}  // namespace vantrell::proxy
