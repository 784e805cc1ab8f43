#include "internal/platform/httpserve/framing.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "internal/base/text.h"

namespace vantrell::platform::httpserve {

HeadScanner::State HeadScanner::Feed(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    if (state_ != State::kMore) break;
    const char ch = bytes[i++];
    ++seen_;
    if (ch == '\n') {
      if (!cr_) {
        state_ = State::kBareLf;
        break;
      }
      cr_ = false;
      if (line_ == 0 && any_line_) {
        state_ = State::kComplete;
        break;
      }
      if (line_ > 0) any_line_ = true;
      line_ = 0;
      continue;
    }
    if (cr_) {
      // A CR not followed by LF: the parser refuses it.
      state_ = State::kBareLf;
      break;
    }
    if (ch == '\r') {
      cr_ = true;
      continue;
    }
    if (line_ == 0 && any_line_ && (ch == ' ' || ch == '\t')) {
      state_ = State::kObsFold;
      break;
    }
    ++line_;
    // The rest of the line up to its CR or LF only lengthens it.
    const size_t from = i;
    while (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n') ++i;
    line_ += i - from;
    seen_ += i - from;
  }
  if (state_ == State::kMore && seen_ > limit_) state_ = State::kTooLarge;
  return state_;
}

FramingVerdict CheckRequestFraming(const http::request_header<>& req) {
  std::vector<std::string_view> codings;
  bool has_te = false;
  for (const auto& f : req) {
    if (f.name() != http::field::transfer_encoding) continue;
    has_te = true;
    std::string_view v = f.value();
    for (size_t start = 0; start <= v.size();) {
      size_t comma = v.find(',', start);
      if (comma == std::string_view::npos) comma = v.size();
      std::string_view token = base::TrimSpace(v.substr(start, comma - start));
      if (!token.empty()) codings.push_back(token);
      start = comma + 1;
    }
  }
  if (!has_te) return {};
  if (req.version() < 11) return {400, "Transfer-Encoding в запросе HTTP/1.0"};
  if (req.find(http::field::content_length) != req.end()) {
    return {400, "Transfer-Encoding вместе с Content-Length"};
  }
  if (codings.empty() || !base::AsciiEqualFold(codings.back(), "chunked")) {
    return {400, "Transfer-Encoding не заканчивается на chunked"};
  }
  for (size_t i = 0; i + 1 < codings.size(); ++i) {
    if (base::AsciiEqualFold(codings[i], "chunked")) {
      return {400, "chunked в Transfer-Encoding указан дважды"};
    }
  }
  if (codings.size() > 1) return {501, "кодирование передачи не поддерживается"};
  return {};
}

namespace {

constexpr size_t kDescribedBytes = 8192;  // of a refused request's target and Host

// What can be read of a refused request from its first bytes: the method, the target and
// the Host value, each bounded.
HeadOutcome Refused(int status, std::string_view reason, std::string_view raw) {
  HeadOutcome out{status, std::string(reason), {}};
  while (raw.starts_with("\r\n")) raw.remove_prefix(2);
  std::string_view line = raw.substr(0, raw.find_first_of("\r\n"));
  size_t sp = line.find(' ');
  std::string_view method = line.substr(0, sp);
  if (method.size() <= 64 && std::all_of(method.begin(), method.end(),
                                         [](char c) { return c > ' ' && c < 127 && c != ':'; })) {
    out.method = std::string(method);
  }
  if (sp != std::string_view::npos) {
    std::string_view target = line.substr(sp + 1);
    target = target.substr(0, target.rfind(" HTTP/"));
    out.target = std::string(target.substr(0, kDescribedBytes));
  }
  // The first Host line among the fields that arrived.
  for (size_t at = raw.find('\n'); at != std::string_view::npos; at = raw.find('\n', at + 1)) {
    std::string_view rest = raw.substr(at + 1);
    if (rest.size() >= 5 && base::AsciiEqualFold(rest.substr(0, 5), "host:")) {
      std::string_view value = rest.substr(5, rest.find_first_of("\r\n") - 5);
      out.host = std::string(base::TrimSpace(value.substr(0, kDescribedBytes)));
      break;
    }
  }
  return out;
}

}  // namespace

asio::awaitable<HeadOutcome> ReadRequestHead(ByteStream& s, beast::flat_buffer& buf,
                                             RequestParser& p, size_t limit) {
  p.header_limit(static_cast<std::uint32_t>(std::min<size_t>(limit, UINT32_MAX)));
  p.body_limit(boost::none);
  HeadScanner scan(limit);
  size_t fed = 0;
  for (;;) {
    std::string_view have(static_cast<const char*>(buf.data().data()), buf.size());
    auto state = scan.Feed(have.substr(fed));
    fed = have.size();
    if (state == HeadScanner::State::kComplete) break;
    if (state == HeadScanner::State::kTooLarge) {
      co_return Refused(431, kReasonHeadTooLarge, have);
    }
    if (state == HeadScanner::State::kObsFold) {
      co_return Refused(400, "перенос строки внутри заголовка запроса", have);
    }
    if (state == HeadScanner::State::kBareLf) {
      co_return Refused(400, "строка заголовка запроса не оканчивается на CRLF", have);
    }
    size_t room = std::min<size_t>(16 * 1024, buf.max_size() - buf.size());
    if (room == 0) co_return Refused(431, kReasonHeadTooLarge, have);
    auto mb = buf.prepare(room);
    auto [ec, n] = co_await s.async_read_some(mb, kUse);
    if (ec) co_return HeadOutcome{-1, {}, ec};
    buf.commit(n);
  }
  // Empty lines before the request line are ignored (RFC 9112 section 2.2): some clients
  // send a CRLF after a request body. They count against the limit, which a head that
  // arrived whole in one read can only meet here.
  std::string_view have(static_cast<const char*>(buf.data().data()), buf.size());
  if (scan.HeadSize() > limit) co_return Refused(431, kReasonHeadTooLarge, have);
  size_t blank = 0;
  while (blank + 1 < have.size() && have[blank] == '\r' && have[blank + 1] == '\n') blank += 2;
  buf.consume(blank);
  have.remove_prefix(blank);
  // The parser sees the head alone: what follows it (a body, the next request) must not
  // change how a bad head is read, whatever the reads brought with it.
  const size_t head = std::min(scan.HeadSize() - std::min(scan.HeadSize(), blank), buf.size());
  error_code ec;
  size_t used = p.put(asio::buffer(buf.data().data(), head), ec);
  if (ec == http::error::header_limit) {
    co_return Refused(431, p.FieldTooLarge() ? kReasonFieldTooLarge : kReasonHeadTooLarge, have);
  }
  if (ec || !p.is_header_done()) {
    std::string_view reason = kReasonMalformed;
    if (ec == http::error::bad_content_length || ec == http::error::multiple_content_length) {
      reason = kReasonBadLength;
    } else if (ec == http::error::bad_version) {
      reason = kReasonBadVersion;
    }
    co_return Refused(400, reason, have);
  }
  FramingVerdict v = CheckRequestFraming(p.get());
  HeadOutcome out = v.status == 0 ? HeadOutcome{} : Refused(v.status, v.reason, have);
  buf.consume(used);
  co_return out;
}

bool IsFramingError(const error_code& ec) {
  if (ec == http::error::buffer_overflow) return true;
  return ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

std::string ProtoText(unsigned version) {
  switch (version) {
    case 11:
      return "HTTP/1.1";
    case 10:
      return "HTTP/1.0";
    default:
      return fmt::format("HTTP/{}.{}", version / 10, version % 10);
  }
}

bool BodyForbidden(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

}  // namespace vantrell::platform::httpserve
