// Body sources: the readers a forwarded body passes through, one piece at a time. The client's
// request body read through its parser, a string (an edited body), the head read at a pause
// followed by the rest, and the captured reader that records what passes and can be detached
// once the upstream has answered. All of them live on one connection's strand.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"
#include "internal/domain/traffic/exchange.h"
#include "internal/platform/capture/capture.h"
#include "internal/platform/capture/spool_queue.h"
#include "internal/proxy/copy_buffer.h"
#include "internal/proxy/framing.h"
#include "internal/proxy/io.h"
#include "internal/proxy/upstream_error.h"

namespace vantrell::proxy {

inline constexpr size_t kPauseHead = 1048576;  // what a pause shows

struct ReadResult {
  size_t n = 0;
  bool eof = false;
  std::optional<base::Error> err;
  bool malformed = false;  // the error is the peer's framing (or a buffer it overran)
  io::error_code ec{};     // the stream's or parser's code behind `err`, when there is one
};

using platform::httpserve::IsFramingError;

class BodySource {
 public:
  virtual ~BodySource() = default;
  // Some bytes, the end, or an error.
  virtual io::asio::awaitable<ReadResult> Read(io::asio::mutable_buffer out) = 0;
  // What Read would give when that needs no reading (the bytes are buffered, or the body
  // has ended), without a trip through the event loop; nothing otherwise. `out` may be
  // empty to learn only of an end or an error.
  virtual std::optional<ReadResult> ReadNow(io::asio::mutable_buffer) { return std::nullopt; }
  // The upstream side is done with the body.
  virtual void Close() {}
};

class StringSource final : public BodySource {
 public:
  explicit StringSource(std::string data) : data_(std::move(data)) {}
  io::asio::awaitable<ReadResult> Read(io::asio::mutable_buffer out) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

// The head read at a pause, then the rest of the original body.
class PrefixSource final : public BodySource {
 public:
  PrefixSource(std::string head, BodySource* rest, std::unique_ptr<BodySource> owned)
      : head_(std::move(head)), rest_(rest), owned_(std::move(owned)) {}
  io::asio::awaitable<ReadResult> Read(io::asio::mutable_buffer out) override;

 private:
  std::string head_;
  size_t pos_ = 0;
  BodySource* rest_;
  std::unique_ptr<BodySource> owned_;
};

// One parse step of `p` over the bytes `buf` already holds, as Beast's read_some makes before
// it reads: true when the step was made (or failed, in `ec`), false when bytes must be read
// first. Beast hands a step made without reading back through the event loop; this makes it
// in place.
template <class Parser>
bool PutBuffered(io::beast::flat_buffer& buf, Parser& p, io::error_code& ec) {
  if (buf.size() == 0) return false;
  size_t used = p.put(buf.data(), ec);
  buf.consume(used);
  if (ec != io::http::error::need_more) return true;
  ec = {};
  return false;
}

// The outcome of one parse step of a body into `out` (`got` bytes of it filled, `ec` the
// step's error): a result, or nothing when the step gave no bytes and the body goes on.
template <class Parser>
std::optional<ReadResult> BodyStepResult(Parser& p, size_t got, io::error_code ec) {
  namespace http = io::http;
  if (ec == http::error::need_buffer) ec = {};
  if (ec == io::ssl::error::stream_truncated && p.need_eof() && p.is_header_done()) {
    // A TLS peer that ends a body by closing without close_notify ends it all the same.
    io::error_code eof_ec;
    p.put_eof(eof_ec);
    if (!eof_ec) ec = {};
  }
  if (ec) {
    if (got > 0) return ReadResult{got, false, {}};
    return ReadResult{0, false, NetworkError(io::ErrorCodeText(ec)), IsFramingError(ec), ec};
  }
  if (got > 0) return ReadResult{got, false, {}};
  return std::nullopt;
}

// The next piece of a message body from the bytes `buf` already holds: a result, or
// nothing when bytes must be read first.
template <class Parser>
std::optional<ReadResult> ReadBufferedBody(io::beast::flat_buffer& buf, Parser& p,
                                           io::asio::mutable_buffer out) {
  for (;;) {
    if (p.is_done()) return ReadResult{0, true, {}};
    if (out.size() == 0) return std::nullopt;
    p.get().body().data = out.data();
    p.get().body().size = out.size();
    io::error_code ec;
    const bool stepped = PutBuffered(buf, p, ec);
    size_t got = out.size() - p.get().body().size;
    p.get().body().data = nullptr;
    p.get().body().size = 0;
    if (!stepped) {
      if (got > 0) return ReadResult{got, false, {}};
      return std::nullopt;
    }
    if (auto r = BodyStepResult(p, got, ec)) return r;
  }
}

// Reads a message body through a Beast parser, a piece at a time. When the buffered bytes
// are not enough for the parser's next step, more are read before it sees them again: a
// parser that asked for more must not be handed the same bytes twice (in the trailer of a
// chunked body it then runs past its own preconditions), which Beast's read_some would do,
// as it parses what the buffer holds before it reads.
template <class Parser>
io::asio::awaitable<ReadResult> ReadParsedBody(io::ByteStream& s, io::beast::flat_buffer& buf,
                                               Parser& p, io::asio::mutable_buffer out) {
  namespace http = io::http;
  for (;;) {
    if (auto now = ReadBufferedBody(buf, p, out)) co_return std::move(*now);
    // As much as the buffer has room for, and a body the room of one copy.
    if (buf.capacity() < kCopyBuffer && buf.max_size() >= kCopyBuffer) buf.reserve(kCopyBuffer);
    const size_t room = io::beast::read_size(buf, 65536);
    if (room == 0) {
      if (auto r = BodyStepResult(p, 0, http::error::buffer_overflow)) co_return std::move(*r);
    }
    auto [ec, n] = co_await s.async_read_some(buf.prepare(room), io::kUse);
    buf.commit(n);
    if (ec == io::asio::error::eof) {
      // The end of the stream ends a body that runs to it; any other is cut short.
      ec = {};
      if (p.got_some()) {
        p.put_eof(ec);
      } else {
        ec = http::error::end_of_stream;
      }
    }
    if (ec) {
      if (auto r = BodyStepResult(p, 0, ec)) co_return std::move(*r);
    }
  }
}

// The body of the client's request.
class ClientBody final : public BodySource {
 public:
  ClientBody(io::ByteStream& s, io::beast::flat_buffer& buf, RequestParser& p, bool send_continue,
             std::function<void()> on_end)
      : s_(s), buf_(buf), p_(p), send_continue_(send_continue), on_end_(std::move(on_end)) {}

  io::asio::awaitable<ReadResult> Read(io::asio::mutable_buffer out) override;
  bool Done() const { return p_.is_done(); }
  // The body broke its framing (a bad chunk, a chunk line or trailers past the buffer).
  bool Malformed() const { return malformed_; }

 private:
  void Ended();
  bool malformed_ = false;
  io::ByteStream& s_;
  io::beast::flat_buffer& buf_;
  RequestParser& p_;
  bool send_continue_;
  std::function<void()> on_end_;
};

// A capture in progress, or none for exchanges that are not recorded. A spilled body's file
// work runs on the spool queue's writers; the connection holds back while too much of it
// waits, and its body file is complete once Complete has returned.
class Capture {
 public:
  Capture() = default;
  explicit Capture(platform::capture::Options o,
                   std::shared_ptr<platform::capture::QueuedSpool> queued = nullptr)
      : queued_(std::move(queued)) {
    body_.emplace(platform::capture::New(std::move(o)));
  }
  void Write(std::string_view data) {
    if (body_) body_->Write(data);
  }
  // The capture's own memory as a body's read buffer (see platform::capture::Body): none for
  // exchanges that are not recorded.
  void Expect(int64_t bytes) {
    if (body_) body_->Expect(bytes);
  }
  std::span<char> Room(size_t n) { return body_ ? body_->Room(n) : std::span<char>(); }
  void Commit(size_t n) {
    if (body_) body_->Commit(n);
  }
  // Whether the body's backlog of file writes is over its high-water mark.
  bool Backlogged() const {
    return queued_ && queued_->Pending() > platform::capture::SpoolQueue::kHighWater;
  }
  // Waits while the body's backlog of file writes is over its high-water mark.
  io::asio::awaitable<void> Backlog();
  // Whether a body file was begun, whose work Complete waits for.
  bool FileWork() const { return queued_ && queued_->Used(); }
  // Waits until the body file, if one was begun, is written and closed. Before Fill.
  io::asio::awaitable<void> Complete();
  void Fill(domain::traffic::Body& out, bool& truncated, std::string_view content_type,
            std::string_view content_encoding) {
    if (!body_) return;
    out = body_->Result(content_type, content_encoding);
    truncated = body_->Truncated();
  }

 private:
  std::optional<platform::capture::Body> body_;
  std::shared_ptr<platform::capture::QueuedSpool> queued_;
};

// The reader put in place of a request body while it is forwarded: copies what passes into
// the capture and can be detached once the upstream has answered.
class CapturedBody final : public BodySource {
 public:
  CapturedBody(const io::asio::any_io_executor& ex, BodySource* source, Capture* capture)
      : source_(source), capture_(capture), done_(ex) {}
  io::asio::awaitable<ReadResult> Read(io::asio::mutable_buffer out) override;
  void Close() override { done_.Set(); }
  // Waits up to `limit` for the upstream side to be done with the body, then detaches;
  // true when the body was read to its end.
  io::asio::awaitable<bool> Settle(io::Millis limit);
  // Detaches; true when the body was read to its end.
  bool Finish() {
    detached_ = true;
    return drained_;
  }
  bool ReadAny() const { return read_any_; }

 private:
  BodySource* source_;
  Capture* capture_;
  io::Event done_;
  bool detached_ = false;
  bool drained_ = false;
  bool read_any_ = false;
};

// Up to kPauseHead + 1 bytes of `body` (none for a null body); true when that was all of it.
io::asio::awaitable<std::pair<std::string, bool>> ReadHead(BodySource* body);

}  // namespace vantrell::proxy
