#include "internal/proxy/ws_messages.h"

#include <algorithm>
#include <utility>

namespace vantrell::proxy {

namespace traffic = domain::traffic;

MessageRecorder::MessageRecorder(std::string exchange_id,
                                 std::chrono::steady_clock::time_point started, MessageSink sink,
                                 io::asio::any_io_executor ex, RecorderLimits limits)
    : id_(std::move(exchange_id)),
      started_(started),
      sink_(std::move(sink)),
      limits_(limits),
      timer_(std::move(ex)) {}

void MessageRecorder::Add(std::string_view direction, std::string_view kind, std::string body,
                          int64_t size, bool truncated) {
  std::vector<traffic::Message> batch;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    const auto kept = static_cast<int64_t>(body.size());
    if (stored_ >= limits_.messages || payload_ + kept > limits_.kept_bytes) {
      // A later, smaller message may still fit the byte budget.
      ++dropped_;
      return;
    }
    ++sequence_;
    ++stored_;
    payload_ += kept;
    traffic::Message m;
    m.exchange_id = id_;
    m.sequence = sequence_;
    m.direction = std::string(direction);
    m.kind = std::string(kind);
    m.size = size;
    m.offset = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - started_);
    m.body = std::move(body);
    m.truncated = truncated;
    pending_.push_back(std::move(m));
    if (pending_.size() >= limits_.batch) {
      batch = TakeLocked();
    } else if (!timer_running_) {
      timer_running_ = true;
      timer_.expires_after(limits_.wait);
      // The timer never keeps the recorder alive: the relay owns it until it closes it.
      std::weak_ptr<MessageRecorder> weak = weak_from_this();
      timer_.async_wait([weak](const io::error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->Flush();
      });
    }
  }
  Deliver(std::move(batch));
}

void MessageRecorder::Flush() {
  std::vector<traffic::Message> batch;
  {
    std::lock_guard lock(mu_);
    batch = TakeLocked();
  }
  Deliver(std::move(batch));
}

int64_t MessageRecorder::Close() {
  std::vector<traffic::Message> batch;
  int64_t dropped = 0;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    batch = TakeLocked();
    dropped = dropped_;
  }
  Deliver(std::move(batch));
  return dropped;
}

std::vector<traffic::Message> MessageRecorder::TakeLocked() {
  if (timer_running_) {
    timer_running_ = false;
    timer_.cancel();
  }
  return std::exchange(pending_, {});
}

void MessageRecorder::Deliver(std::vector<traffic::Message> batch) {
  if (batch.empty() || !sink_) return;
  sink_(id_, std::move(batch));
}

Assembly::Assembly(std::string_view direction, std::shared_ptr<MessageRecorder> recorder)
    : direction_(direction), recorder_(std::move(recorder)) {}

void Assembly::Start(std::string_view kind) {
  if (!recorder_) return;
  active_ = true;
  kind_ = std::string(kind);
  data_.clear();
  size_ = 0;
  truncated_ = false;
}

void Assembly::Add(std::string_view chunk, uint64_t position, const MaskKey& key) {
  if (!recorder_ || !active_) return;
  size_ += static_cast<int64_t>(chunk.size());
  const size_t limit = recorder_->limits().message_bytes;
  size_t room = data_.size() < limit ? limit - data_.size() : 0;
  size_t take = std::min(room, chunk.size());
  if (take < chunk.size()) truncated_ = true;
  size_t at = data_.size();
  data_.append(chunk.data(), take);
  if (key) {
    for (size_t i = 0; i < take; ++i) {
      data_[at + i] =
          static_cast<char>(static_cast<unsigned char>(data_[at + i]) ^ (*key)[(position + i) % 4]);
    }
  }
}

void Assembly::Finish() {
  if (!recorder_ || !active_) return;
  recorder_->Add(direction_, kind_, std::move(data_), size_, truncated_);
  active_ = false;
  data_.clear();
}

void Assembly::Control(std::string_view kind, std::string_view payload, int64_t size,
                       const MaskKey& key) {
  if (!recorder_) return;
  std::string body(payload);
  if (key) {
    for (size_t i = 0; i < body.size(); ++i) {
      body[i] = static_cast<char>(static_cast<unsigned char>(body[i]) ^ (*key)[i % 4]);
    }
  }
  bool cut = static_cast<int64_t>(body.size()) < size;
  recorder_->Add(direction_, kind, std::move(body), size, cut);
}

}  // namespace vantrell::proxy
