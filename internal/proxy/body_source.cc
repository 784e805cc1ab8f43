#include "internal/proxy/body_source.h"

#include <algorithm>
#include <cstring>

#include "internal/base/completion.h"

namespace vantrell::proxy {

using namespace io;  // NOLINT: the engine is written in terms of its I/O blocks

namespace {

const base::Error& ErrBodyDetached() {
  static const base::Error err =
      base::Error::Sentinel("сервер уже ответил, остаток тела запроса не передаётся");
  return err;
}

}  // namespace

asio::awaitable<ReadResult> StringSource::Read(asio::mutable_buffer out) {
  if (pos_ >= data_.size()) co_return ReadResult{0, true, {}};
  size_t n = std::min(out.size(), data_.size() - pos_);
  std::memcpy(out.data(), data_.data() + pos_, n);
  pos_ += n;
  co_return ReadResult{n, false, {}};
}

asio::awaitable<ReadResult> PrefixSource::Read(asio::mutable_buffer out) {
  if (pos_ < head_.size()) {
    size_t n = std::min(out.size(), head_.size() - pos_);
    std::memcpy(out.data(), head_.data() + pos_, n);
    pos_ += n;
    co_return ReadResult{n, false, {}};
  }
  if (rest_ == nullptr) co_return ReadResult{0, true, {}};
  auto r = co_await rest_->Read(out);
  co_return r;
}

asio::awaitable<ReadResult> ClientBody::Read(asio::mutable_buffer out) {
  if (!p_.is_done() && send_continue_) {
    send_continue_ = false;
    auto [ec, n] = co_await WriteAll(s_, "HTTP/1.1 100 Continue\r\n\r\n");
    if (ec) co_return ReadResult{0, false, NetworkError(ErrorCodeText(ec))};
  }
  auto r = co_await ReadParsedBody(s_, buf_, p_, out);
  if (r.malformed) malformed_ = true;
  if (p_.is_done()) Ended();
  co_return r;
}

void ClientBody::Ended() {
  if (on_end_) {
    auto fn = std::move(on_end_);
    on_end_ = nullptr;
    fn();
  }
}

namespace {

using Spool = platform::capture::QueuedSpool;

struct BelowLowWater {
  Spool& spool;
  void operator()(base::Completer<bool> done) const {
    spool.WhenBelow(platform::capture::SpoolQueue::kLowWater, [done] { done(true); });
  }
};

struct Finished {
  Spool& spool;
  void operator()(base::Completer<bool> done) const {
    spool.Finish([done] { done(true); });
  }
};

}  // namespace

asio::awaitable<void> Capture::Backlog() {
  if (!queued_ || queued_->Pending() <= platform::capture::SpoolQueue::kHighWater) co_return;
  auto wait = base::AwaitCompletion<bool>(BelowLowWater{*queued_});
  co_await std::move(wait);
}

asio::awaitable<void> Capture::Complete() {
  if (!queued_ || !queued_->Used()) co_return;
  auto wait = base::AwaitCompletion<bool>(Finished{*queued_});
  co_await std::move(wait);
}

asio::awaitable<ReadResult> CapturedBody::Read(asio::mutable_buffer out) {
  if (detached_) co_return ReadResult{0, false, ErrBodyDetached()};
  auto r = co_await source_->Read(out);
  if (!detached_) {
    if (r.n > 0) {
      capture_->Write(std::string_view(static_cast<const char*>(out.data()), r.n));
      read_any_ = true;
      auto backlog = capture_->Backlog();
      co_await std::move(backlog);
    }
    if (r.eof) drained_ = true;
  }
  co_return r;
}

asio::awaitable<bool> CapturedBody::Settle(Millis limit) {
  if (!done_.IsSet()) {
    bool set = co_await done_.WaitFor(limit);
    (void)set;
  }
  co_return Finish();
}

asio::awaitable<std::pair<std::string, bool>> ReadHead(BodySource* body) {
  std::string head;
  if (body == nullptr) co_return std::make_pair(head, true);
  constexpr size_t kWant = kPauseHead + 1;
  CopyBuffer chunk;
  while (head.size() < kWant) {
    size_t room = std::min(kCopyBuffer, kWant - head.size());
    auto r = co_await body->Read(asio::buffer(chunk.get(), room));
    if (r.err || r.eof) break;
    head.append(chunk.get(), r.n);
  }
  bool complete = head.size() < kWant;
  co_return std::make_pair(std::move(head), complete);
}

}  // namespace vantrell::proxy
