// HTTP/1.1 request framing as the servers read it: the bounded read of a request head and the
// rules that decide where a request body starts and ends (RFC 9112 section 6). Two parsers
// that disagree on those rules let a body smuggle a second request past a proxy, or make a
// server answer bytes its client meant as a body, so a request whose framing is in any doubt
// is refused and its connection closed:
//   - a head line folded onto the previous one (obs-fold), or ending in a bare LF;
//   - Transfer-Encoding in an HTTP/1.0 request, empty, or not ending in "chunked", or
//     naming "chunked" twice (400); another coding before "chunked" (501);
//   - Transfer-Encoding together with Content-Length, or Content-Lengths that differ (400;
//     Beast refuses these while parsing);
//   - a head over the limit (431).
// Equal Content-Lengths are one length.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "internal/platform/httpserve/stream.h"

namespace vantrell::platform::httpserve {

// Beast's fields keep a name and a value in 16 bits each with two bytes of their own: a field
// of more than this throws std::length_error from inside the parser.
inline constexpr size_t kMaxFieldBytes = 65533;

// A Beast parser that refuses a head or trailer field too long for its fields with the error
// header_limit (and says so through FieldTooLarge), where Beast's own parser throws from
// inside a read and the exception escapes to the event loop. Other heads parse as before.
template <bool isRequest, class Body>
class Parser : public http::parser<isRequest, Body> {
 public:
  Parser() = default;
  // A field over kMaxFieldBytes ended the parse.
  bool FieldTooLarge() const { return field_too_large_; }

 private:
  void on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                     error_code& ec) override {
    if (name_string.size() > kMaxFieldBytes || value.size() > kMaxFieldBytes) {
      field_too_large_ = true;
      ec = http::error::header_limit;
      return;
    }
    try {
      this->get().insert(name, name_string, value);
    } catch (const std::length_error&) {
      field_too_large_ = true;
      ec = http::error::header_limit;
    }
  }

  bool field_too_large_ = false;
};

using RequestParser = Parser<true, http::buffer_body>;
using ResponseParser = Parser<false, http::buffer_body>;

// Finds the end of a request head in bytes that arrive in pieces, refusing heads that are
// too large, folded or broken by bare line feeds before a parser sees them.
class HeadScanner {
 public:
  enum class State { kMore, kComplete, kObsFold, kBareLf, kTooLarge };
  explicit HeadScanner(size_t limit) : limit_(limit) {}
  // Scans the next bytes of the stream; once the state is not kMore it stays.
  State Feed(std::string_view bytes);
  State state() const { return state_; }
  // The length of the head with its final blank line, once complete.
  size_t HeadSize() const { return state_ == State::kComplete ? seen_ : 0; }

 private:
  size_t limit_;
  size_t seen_ = 0;
  size_t line_ = 0;        // bytes of the current line so far, CR excluded
  bool cr_ = false;        // the previous byte was CR
  bool any_line_ = false;  // a non-empty line has ended
  State state_ = State::kMore;
};

// The verdict on the framing of a parsed request head: 0 when it stands, else the status
// (400 or 501) with the reason given to the client.
struct FramingVerdict {
  int status = 0;
  std::string reason;
};
FramingVerdict CheckRequestFraming(const http::request_header<>& req);

// The reasons given for refused request heads.
inline constexpr std::string_view kReasonHeadTooLarge = "заголовки запроса слишком большие";
inline constexpr std::string_view kReasonFieldTooLarge = "заголовок запроса длиннее 64 КиБ";
inline constexpr std::string_view kReasonMalformed = "запрос не по протоколу HTTP/1.1";
inline constexpr std::string_view kReasonBadLength = "недопустимая длина тела запроса";
inline constexpr std::string_view kReasonBadVersion = "версия HTTP запроса не поддерживается";

// Reads one request head of at most `limit` bytes into `buf` (bounded by its max_size as
// well) and parses it with `p`; empty lines before the request line are passed over.
// `status` is 0 when the head stands; otherwise the head is refused with that status and
// `reason` (400, 431, 501), or `status` is -1 when the stream ended or failed first, which
// gets no reply (`ec` tells why).
struct HeadOutcome {
  int status = 0;
  std::string reason;
  error_code ec;
  // Of a refused head, what could be read: the method, the target and the Host value
  // (bounded; empty when unknown).
  std::string method;
  std::string target;
  std::string host;
};
asio::awaitable<HeadOutcome> ReadRequestHead(ByteStream& s, beast::flat_buffer& buf,
                                             RequestParser& p, size_t limit);

// True for the parser's refusals of a message's framing (or of a buffer it overran), as
// against the stream failing.
bool IsFramingError(const error_code& ec);

// "HTTP/1.1" for 11.
std::string ProtoText(unsigned version);
// 1xx, 204 and 304 carry no body.
bool BodyForbidden(int status);

}  // namespace vantrell::platform::httpserve
