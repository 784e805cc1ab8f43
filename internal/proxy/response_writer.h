// Writes one HTTP/1.1 response to the client: on the listener (absolute road) or inside a
// decrypted tunnel. Framing follows the declared length, which is enforced; without one
// the body is chunked, or, for an HTTP/1.0 client, delimited by the end of the connection.
// Small writes are gathered up to a few KiB before they reach the socket; the caller flushes
// them whenever its next read of the body would have to wait, so that a streamed or slow
// answer (server-sent events, a head long before its body) reaches the client as it comes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/domain/traffic/exchange.h"
#include "internal/proxy/framing.h"
#include "internal/proxy/io.h"

namespace vantrell::proxy {

class ResponseWriter {
 public:
  using Header = domain::traffic::Header;
  enum class Road { kAbsolute, kTunnel };
  ResponseWriter(io::ByteStream& s, Road road, bool head_request, unsigned client_version,
                 bool client_keep_alive)
      : s_(s),
        road_(road),
        head_request_(head_request),
        http10_(client_version < 11),
        keep_alive_10_(client_version < 11 && client_keep_alive) {}

  // Close the connection after this response (call before the head).
  void SetClose(bool close) { close_ = close_ || close; }
  // A request whose body is still unread when the head goes out closes the connection.
  void WatchRequest(const RequestParser* parser) { request_ = parser; }
  bool MustClose() const { return close_ || failed_; }
  bool HeadWritten() const { return head_written_; }
  // Whether any byte of the response has gone to the client.
  bool Flushed() const { return flushed_; }
  // Forgets a head and body that are still buffered, so that another response can take
  // their place; the connection closes after it.
  void Discard() {
    out_.clear();
    head_written_ = false;
    mode_ = Mode::kNone;
    remaining_ = 0;
    finishing_ = false;
    close_ = true;
  }

  // Builds the head; it goes out with the first write that reaches the socket.
  base::Status WriteHead(int status, const Header& headers);
  // Takes `data` without a system call when it only joins the buffered bytes (or is
  // refused): the outcome, or nothing when the socket must be written.
  std::optional<base::Status> WriteBuffered(std::string_view data);
  io::asio::awaitable<base::Status> Write(std::string_view data);
  // Whether head or body bytes wait in the buffer.
  bool Pending() const { return !out_.empty(); }
  // Sends what is buffered (the head and body bytes not yet on the wire).
  io::asio::awaitable<base::Status> Flush();
  // The body cannot be completed: send what is buffered, so that the client sees the head
  // and a short body; the connection then closes.
  io::asio::awaitable<void> Abandon();
  io::asio::awaitable<base::Status> Finish();
  // Finish as far as the socket takes the rest at once: the outcome, or nothing when a
  // write must wait (Finish then sends what is left).
  std::optional<base::Status> FinishNow();

 private:
  enum class Mode { kNone, kFixed, kChunked, kUntilClose };
  base::Status Failed(base::Error err);
  // The end of a body written whole: a declared length not reached fails it.
  base::Status Finished();

  io::ByteStream& s_;
  Road road_;
  bool head_request_;
  bool http10_;
  bool keep_alive_10_;
  bool close_ = false;
  bool head_written_ = false;
  bool failed_ = false;
  bool flushed_ = false;
  bool finishing_ = false;  // the body's end is buffered or on its way
  std::optional<base::Error> error_;
  Mode mode_ = Mode::kNone;
  int64_t remaining_ = 0;
  std::string out_;
  const RequestParser* request_ = nullptr;
};

}  // namespace vantrell::proxy
