#include "internal/proxy/response_writer.h"

#include <fmt/format.h>

#include <charconv>

#include "internal/base/text.h"
#include "internal/proxy/headers.h"
#include "internal/proxy/upstream_error.h"

namespace vantrell::proxy {

using namespace io;  // NOLINT: the engine is written in terms of its I/O blocks

// Literals of known length: std::string's own overloads for a C string call strlen.
using namespace std::string_view_literals;

namespace {
constexpr size_t kWriteBuffer = 4096;

// A write to the client that failed: the client's side, never the server's.
base::Error ClientWriteError(const error_code& ec) {
  return OtherError(fmt::format(fmt::runtime(kTextClientWrite), ErrorCodeText(ec)));
}
}  // namespace

namespace {

// The status line: "HTTP/1.x CODE REASON\r\n", the code in three digits on the listener.
void AppendStatusLine(std::string& out, ResponseWriter::Road road, bool http10, int status) {
  std::string_view reason = ReasonPhrase(status);
  const bool tunnel = road == ResponseWriter::Road::kTunnel;
  if (status < 100 || status > 999) {
    // Never a forwarded status (those are checked before): the general formatting.
    std::string r(reason);
    if (tunnel) {
      out += fmt::format("HTTP/1.1 {} {}\r\n", status, r.empty() ? "Status" : r);
    } else {
      if (r.empty()) r = fmt::format("status code {}", status);
      out += fmt::format("HTTP/1.{} {:03d} {}\r\n", http10 ? 0 : 1, status, r);
    }
    return;
  }
  out += tunnel || !http10 ? "HTTP/1.1 "sv : "HTTP/1.0 "sv;
  char code[4] = {static_cast<char>('0' + status / 100), static_cast<char>('0' + status / 10 % 10),
                  static_cast<char>('0' + status % 10), ' '};
  out.append(code, sizeof code);
  if (!reason.empty()) {
    out += reason;
  } else if (tunnel) {
    out += "Status"sv;
  } else {
    out += "status code "sv;
    out.append(code, 3);
  }
  out += "\r\n"sv;
}

}  // namespace

base::Status ResponseWriter::WriteHead(int status, const Header& headers) {
  if (head_written_) return base::Ok();
  head_written_ = true;
  if (request_ != nullptr && !request_->is_done()) close_ = true;
  int64_t declared = -1;  // none
  bool bad_length = false;
  size_t estimate = 96;  // the status line and the framing lines
  for (const auto& [name, values] : headers) {
    for (const auto& v : values) estimate += name.size() + v.size() + 4;
    if (name == "Content-Length"sv) {
      for (const auto& v : values) {
        int64_t n = 0;
        auto t = base::TrimSpace(v);
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        if (ec != std::errc() || p != t.data() + t.size() || n < 0 || t.empty() ||
            (declared >= 0 && declared != n)) {
          bad_length = true;
        } else {
          declared = n;
        }
      }
    }
  }
  if (bad_length) declared = -1;
  if (head_request_ || BodyForbidden(status)) {
    mode_ = Mode::kNone;
  } else if (declared >= 0) {
    mode_ = Mode::kFixed;
    remaining_ = declared;
  } else if (!http10_) {
    mode_ = Mode::kChunked;
  } else {
    mode_ = Mode::kUntilClose;
    close_ = true;
  }
  // A body short enough to join the head in the buffer gets its room now, rather than the
  // buffer growing under its first write.
  if (mode_ == Mode::kFixed && estimate + static_cast<uint64_t>(declared) <= kWriteBuffer) {
    estimate += static_cast<size_t>(declared);
  }
  out_.clear();
  out_.reserve(estimate);
  AppendStatusLine(out_, road_, http10_, status);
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
    if (lines == &framed && IsHopByHop(name) && name != "Transfer-Encoding"sv) continue;
    if (name == "Content-Length"sv &&
        (bad_length || (status >= 100 && status < 200) || status == 204)) {
      continue;
    }
    for (const auto& v : values) {
      out_ += name;
      out_ += ": "sv;
      const size_t at = out_.size();
      out_ += v;
      for (size_t i = at; i < out_.size(); ++i) {
        char& c = out_[i];
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
      }
      out_ += "\r\n"sv;
    }
  }
  if (mode_ == Mode::kChunked && road_ == Road::kAbsolute) {
    out_ += "Transfer-Encoding: chunked\r\n"sv;
  }
  if (road_ == Road::kAbsolute) {
    if (close_ && !http10_) {
      out_ += "Connection: close\r\n"sv;
    } else if (keep_alive_10_ && !close_) {
      out_ += "Connection: keep-alive\r\n"sv;
    }
  }
  if (http10_ && !keep_alive_10_) close_ = true;
  out_ += "\r\n"sv;
  return base::Ok();
}

namespace {

// The size line of a chunk of `n` bytes into `line` (20 bytes); its length.
size_t ChunkLine(char* line, size_t n) {
  auto [end, ec] = std::to_chars(line, line + 18, n, 16);
  (void)ec;
  *end++ = '\r';
  *end++ = '\n';
  return static_cast<size_t>(end - line);
}

}  // namespace

std::optional<base::Status> ResponseWriter::WriteBuffered(std::string_view data) {
  if (failed_) return base::Fail(*error_);
  if (data.empty() || mode_ == Mode::kNone) return base::Ok();
  // A write cut short by the declared length goes the long way, which reports it.
  if (mode_ == Mode::kFixed && static_cast<int64_t>(data.size()) > remaining_) return std::nullopt;
  char line[20];
  const size_t line_size = mode_ == Mode::kChunked ? ChunkLine(line, data.size()) : 0;
  const size_t tail = mode_ == Mode::kChunked ? 2 : 0;
  if (out_.size() + line_size + data.size() + tail > kWriteBuffer) return std::nullopt;
  if (mode_ == Mode::kFixed) remaining_ -= static_cast<int64_t>(data.size());
  out_.append(line, line_size);
  out_ += data;
  if (tail > 0) out_ += "\r\n"sv;
  return base::Ok();
}

asio::awaitable<base::Status> ResponseWriter::Write(std::string_view data) {
  if (auto now = WriteBuffered(data)) co_return *now;
  bool too_long = false;
  if (mode_ == Mode::kFixed) {
    if (static_cast<int64_t>(data.size()) > remaining_) {
      data = data.substr(0, static_cast<size_t>(remaining_));
      too_long = true;
    }
    remaining_ -= static_cast<int64_t>(data.size());
  }
  char line[20];
  const size_t line_size = mode_ == Mode::kChunked ? ChunkLine(line, data.size()) : 0;
  std::string_view tail = mode_ == Mode::kChunked ? std::string_view("\r\n") : std::string_view();
  if (out_.size() + line_size + data.size() + tail.size() <= kWriteBuffer) {
    out_.append(line, line_size);
    out_ += data;
    out_ += tail;
  } else {
    ConstBufs bufs;
    bufs.Add(asio::buffer(out_));
    bufs.Add(asio::buffer(line, line_size));
    bufs.Add(asio::buffer(data));
    bufs.Add(asio::buffer(tail));
    flushed_ = true;
    auto [ec, n] = co_await WriteAll(s_, bufs);
    out_.clear();
    if (ec) co_return Failed(ClientWriteError(ec));
  }
  if (too_long) co_return Failed(OtherError(std::string(kTextBodyTooLong)));
  co_return base::Ok();
}

asio::awaitable<base::Status> ResponseWriter::Flush() {
  if (failed_) co_return base::Fail(*error_);
  if (out_.empty()) co_return base::Ok();
  flushed_ = true;
  auto [ec, n] = co_await WriteAll(s_, out_);
  out_.clear();
  if (ec) co_return Failed(ClientWriteError(ec));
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

std::optional<base::Status> ResponseWriter::FinishNow() {
  if (failed_) return base::Fail(*error_);
  if (finishing_) return std::nullopt;
  finishing_ = true;
  if (mode_ == Mode::kChunked) out_ += "0\r\n\r\n"sv;
  if (!out_.empty()) {
    flushed_ = true;
    ConstBufs bufs;
    bufs.Add(asio::buffer(out_));
    size_t n = s_.TryWrite(bufs);
    out_.erase(0, n);
    if (!out_.empty()) return std::nullopt;
  }
  return Finished();
}

asio::awaitable<base::Status> ResponseWriter::Finish() {
  if (auto now = FinishNow()) co_return *now;
  if (failed_) co_return base::Fail(*error_);
  if (!out_.empty()) {
    auto [ec, n] = co_await WriteAll(s_, out_);
    out_.clear();
    if (ec) co_return Failed(ClientWriteError(ec));
  }
  co_return Finished();
}

base::Status ResponseWriter::Finished() {
  if (mode_ == Mode::kFixed && remaining_ > 0) {
    return Failed(OtherError(std::string(kTextBodyTooShort)));
  }
  return base::Ok();
}

base::Status ResponseWriter::Failed(base::Error err) {
  failed_ = true;
  close_ = true;
  error_ = err;
  return base::Fail(std::move(err));
}

}  // namespace vantrell::proxy
