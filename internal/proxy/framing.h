// HTTP/1.1 message framing as the engine reads it: the Beast parsers of both sides, the head
// limit, and the rules that decide where a request body starts and ends (RFC 9112 section 6).
// Two parsers that disagree on those rules let a body smuggle a second request past the
// proxy, so a request whose framing is in any doubt is refused and its connection closed:
//   - a head line folded onto the previous one (obs-fold), or ending in a bare LF;
//   - Transfer-Encoding in an HTTP/1.0 request, empty, or not ending in "chunked", or
//     naming "chunked" twice (400); another coding before "chunked" (501);
//   - Transfer-Encoding together with Content-Length, or Content-Lengths that differ (400;
//     Beast refuses these while parsing).
// Equal Content-Lengths are one length: the request goes upstream with one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/proxy/io.h"

namespace vantrell::proxy {

inline constexpr size_t kMaxHead = 1048576;  // request and response heads

using RequestParser = io::http::request_parser<io::http::buffer_body>;
using ResponseParser = io::http::response_parser<io::http::buffer_body>;

// Bounded read buffers: a head and one body copy.
inline constexpr size_t kMaxReadBuffer = kMaxHead + 64 * 1024;

// Finds the end of a request head in bytes that arrive in pieces, refusing heads that are
// too large, folded or broken by bare line feeds before a parser sees them.
class HeadScanner {
 public:
  enum class State { kMore, kComplete, kObsFold, kBareLf, kTooLarge };
  explicit HeadScanner(size_t limit = kMaxHead) : limit_(limit) {}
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
FramingVerdict CheckRequestFraming(const io::http::request_header<>& req);

// Reads one request head into `buf` (bounded by its max_size) and parses it with `p`.
// `status` is 0 when the head stands; otherwise the head is refused with that status and
// `reason` (400, 431, 501), or `status` is -1 when the stream ended or failed first, which
// gets no reply (`ec` tells why).
struct HeadOutcome {
  int status = 0;
  std::string reason;
  io::error_code ec;
};
io::asio::awaitable<HeadOutcome> ReadRequestHead(io::ByteStream& s, io::beast::flat_buffer& buf,
                                                 RequestParser& p);

// The reply to a refused head: the status, a plain-text reason, "Connection: close".
std::string HeadRefusal(const HeadOutcome& outcome);

// "HTTP/1.1" for 11.
std::string ProtoText(unsigned version);
// 1xx, 204 and 304 carry no body.
bool BodyForbidden(int status);
// "Upgrade: websocket" with "upgrade" among the Connection tokens.
bool IsWebSocketUpgrade(const io::http::request_header<>& req);

}  // namespace vantrell::proxy
