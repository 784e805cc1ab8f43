// The keep-alive loop of one HTTP/1.1 connection: wait (bounded) for the next request, read
// its head within the head deadline and limit under the framing rules of framing.h, have a
// refused head answered and the connection closed, else hand the request to the server's
// handler, which answers it and says whether the connection carries another one.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstddef>

#include "internal/platform/httpserve/framing.h"
#include "internal/platform/httpserve/stream.h"

namespace vantrell::platform::httpserve {

struct ServeLimits {
  Millis idle{90000};  // between requests
  Millis head{20000};  // from the first byte of a head to its end
  size_t head_bytes = 1 << 20;
};

// What a server does with the requests of one connection. Everything runs on the
// connection's thread.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // No further request is read: the server stops, or the connection was ended.
  virtual bool Ending() = 0;
  // The connection waits for a request (true), or has one to answer (false).
  virtual void Waiting(bool waiting) { (void)waiting; }
  // A deadline passed: the connection's pending operations must end.
  virtual void Cancel() = 0;
  // Answers a refused head (400, 431, 501 with the reason); the connection closes after.
  virtual asio::awaitable<void> Refuse(const HeadOutcome& refused) = 0;
  // Answers the request whose head `p` holds (its body follows in the buffer and on the
  // stream); true when the connection may carry another request.
  virtual asio::awaitable<bool> Serve(RequestParser& p) = 0;
};

// Serves requests from `s` until one ends the connection, a deadline passes or the peer
// leaves. `buf` may already hold the first bytes; its max_size bounds every read. The
// caller closes the connection afterwards.
asio::awaitable<void> ServeRequests(ByteStream& s, beast::flat_buffer& buf, ServeLimits limits,
                                    RequestHandler& h);

}  // namespace vantrell::platform::httpserve
