#include "internal/proxy/response_writer.h"

#include <fmt/format.h>

#include <charconv>

#include "internal/base/text.h"
#include "internal/proxy/headers.h"
#include "internal/proxy/upstream_error.h"

namespace vantrell::proxy {

using namespace io;  // NOLINT: the engine is written in terms of its I/O blocks

namespace {
constexpr size_t kWriteBuffer = 4096;
}  // namespace

asio::awaitable<base::Status> ResponseWriter::WriteHead(int status, const Header& headers) {
  if (head_written_) co_return base::Ok();
  head_written_ = true;
  if (request_ != nullptr && !request_->is_done()) close_ = true;
  std::string reason(ReasonPhrase(status));
  if (road_ == Road::kTunnel) {
    if (reason.empty()) reason = "Status";
    out_ = fmt::format("HTTP/1.1 {} {}\r\n", status, reason);
  } else {
    if (reason.empty()) reason = fmt::format("status code {}", status);
    out_ = fmt::format("HTTP/1.{} {:03d} {}\r\n", http10_ ? 0 : 1, status, reason);
  }
  std::optional<int64_t> declared;
  bool bad_length = false;
  for (const auto& [name, values] : headers) {
    if (name == "Content-Length") {
      for (const auto& v : values) {
        int64_t n = 0;
        auto t = base::TrimSpace(v);
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        if (ec != std::errc() || p != t.data() + t.size() || n < 0 || t.empty() ||
            (declared && *declared != n)) {
          bad_length = true;
        } else {
          declared = n;
        }
      }
    }
  }
  if (bad_length) declared.reset();
  if (head_request_ || BodyForbidden(status)) {
    mode_ = Mode::kNone;
  } else if (declared) {
    mode_ = Mode::kFixed;
    remaining_ = *declared;
  } else if (!http10_) {
    mode_ = Mode::kChunked;
  } else {
    mode_ = Mode::kUntilClose;
    close_ = true;
  }
  // Inside a tunnel the framing header is one of the sorted lines; on the listener it
  // follows them.
  Header framed;
  const Header* lines = &headers;
  if (mode_ == Mode::kChunked && road_ == Road::kTunnel) {
    framed = headers;
    framed["Transfer-Encoding"] = {"chunked"};
    lines = &framed;
  }
  for (const auto& [name, values] : *lines) {
    if (!IsToken(name) || (IsHopByHop(name) && lines != &framed)) continue;
    if (lines == &framed && IsHopByHop(name) && name != "Transfer-Encoding") continue;
    if (name == "Content-Length" &&
        (bad_length || (status >= 100 && status < 200) || status == 204)) {
      continue;
    }
    for (const auto& v : values) {
      out_ += name;
      out_ += ": ";
      for (char c : v) out_.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
      out_ += "\r\n";
    }
  }
  if (mode_ == Mode::kChunked && road_ == Road::kAbsolute) {
    out_ += "Transfer-Encoding: chunked\r\n";
  }
  if (road_ == Road::kAbsolute) {
    if (close_ && !http10_) {
      out_ += "Connection: close\r\n";
    } else if (keep_alive_10_ && !close_) {
      out_ += "Connection: keep-alive\r\n";
    }
  }
  if (http10_ && !keep_alive_10_) close_ = true;
  out_ += "\r\n";
  co_return base::Ok();
}

asio::awaitable<base::Status> ResponseWriter::Write(std::string_view data) {
  if (failed_) co_return base::Fail(*error_);
  if (data.empty() || mode_ == Mode::kNone) co_return base::Ok();
  bool too_long = false;
  if (mode_ == Mode::kFixed) {
    if (static_cast<int64_t>(data.size()) > remaining_) {
      data = data.substr(0, static_cast<size_t>(remaining_));
      too_long = true;
    }
    remaining_ -= static_cast<int64_t>(data.size());
  }
  std::string chunk_head;
  if (mode_ == Mode::kChunked) chunk_head = fmt::format("{:x}\r\n", data.size());
  std::string_view tail = mode_ == Mode::kChunked ? std::string_view("\r\n") : std::string_view();
  if (out_.size() + chunk_head.size() + data.size() + tail.size() <= kWriteBuffer) {
    out_ += chunk_head;
    out_ += data;
    out_ += tail;
  } else {
    ConstBufs bufs;
    bufs.Add(asio::buffer(out_));
    bufs.Add(asio::buffer(chunk_head));
    bufs.Add(asio::buffer(data));
    bufs.Add(asio::buffer(tail));
    flushed_ = true;
    auto [ec, n] = co_await WriteAll(s_, bufs);
    out_.clear();
    if (ec) co_return Failed(NetworkError(ErrorCodeText(ec)));
  }
  if (too_long) co_return Failed(OtherError(std::string(kTextBodyTooLong)));
  co_return base::Ok();
}

asio::awaitable<void> ResponseWriter::Abandon() {
  close_ = true;
  if (!out_.empty() && !failed_) {
    flushed_ = true;
    auto [ec, n] = co_await WriteAll(s_, out_);
    (void)ec;
  }
  out_.clear();
}

asio::awaitable<base::Status> ResponseWriter::Finish() {
  if (failed_) co_return base::Fail(*error_);
  bool too_short = mode_ == Mode::kFixed && remaining_ > 0;
  if (mode_ == Mode::kChunked) out_ += "0\r\n\r\n";
  if (!out_.empty()) {
    flushed_ = true;
    auto [ec, n] = co_await WriteAll(s_, out_);
    out_.clear();
    if (ec) co_return Failed(NetworkError(ErrorCodeText(ec)));
  }
  if (too_short) co_return Failed(OtherError(std::string(kTextBodyTooShort)));
  co_return base::Ok();
}

base::Status ResponseWriter::Failed(base::Error err) {
  failed_ = true;
  close_ = true;
  error_ = err;
  return base::Fail(std::move(err));
}

}  // namespace vantrell::proxy
