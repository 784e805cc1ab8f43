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
#include <string>
#include <string_view>

#include "internal/platform/httpserve/stream.h"

namespace vantrell::platform::httpserve {

using RequestParser = http::request_parser<http::buffer_body>;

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

// Reads one request head of at most `limit` bytes into `buf` (bounded by its max_size as
// well) and parses it with `p`. `status` is 0 when the head stands; otherwise the head is
// refused with that status and `reason` (400, 431, 501; the reason may be empty), or
// `status` is -1 when the stream ended or failed first, which gets no reply (`ec` tells
// why).
struct HeadOutcome {
  int status = 0;
  std::string reason;
  error_code ec;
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
