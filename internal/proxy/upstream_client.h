// The upstream HTTP/1.1 client of the engine: dials through the guard (network clients) or
// directly (loopback clients), speaks TLS with the configured roots, sends one request with
// its body written on its own task while the response head is awaited, and keeps clean
// connections in one of two pools (guarded and plain) for the next request to the same host.
// Every I/O thread has pools of its own: a connection is only used on the thread that
// dialled it, whose reactor watches its socket.
//
// Forwarding sees it through the small `UpstreamSide` interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/proxy/body_source.h"
#include "internal/proxy/framing.h"
#include "internal/proxy/guard.h"
#include "internal/proxy/io.h"
#include "internal/proxy/server.h"
#include "internal/proxy/upstream_pool.h"
#include "internal/proxy/url.h"

namespace vantrell::proxy {

// The request sent upstream.
struct OutRequest {
  std::string method;
  Target url;
  std::string host;  // the Host value
  Header headers;    // without hop-by-hop names
  BodySource* body = nullptr;
  int64_t length = 0;  // with a body: its length, or -1 when unknown
  bool expect_continue = false;
  // The client is not on this machine (known at accept): its dials are checked and its
  // connections pooled apart.
  bool network_client = true;
};

// The request body written upstream on its own task, while the response head is awaited.
struct BodyWrite {
  explicit BodyWrite(const io::asio::any_io_executor& ex) : go(ex), done(ex) {}
  UpstreamConn* conn = nullptr;
  BodySource* body = nullptr;
  bool chunked = false;
  bool wait_go = false;
  bool skip = false;  // a final answer came before "100 Continue": the body is not sent
  io::Event go;
  io::Event done;
  bool ok = false;
  std::function<void()> on_written;
};

// One upstream round trip from the sent request to the consumed response body.
struct Roundtrip {
  std::unique_ptr<UpstreamConn> conn;
  std::optional<ResponseParser> parser;
  std::shared_ptr<BodyWrite> writer;
  int status = 0;
  bool invalid_status = false;
  bool canceled = false;
  bool timed_out = false;
  bool head_done = false;
  bool body_failed = false;  // the request body broke off before the response head
  bool guarded = false;      // dialled for a network client: goes back to the guarded pool
  io::Deadline head_deadline;
  io::Deadline continue_deadline;
  io::Interrupt::Hook hook;  // destroyed before the connection
};

// The response body read from the upstream.
class UpstreamBody final : public BodySource {
 public:
  explicit UpstreamBody(Roundtrip& rt) : rt_(rt) {}
  io::asio::awaitable<ReadResult> Read(io::asio::mutable_buffer out) override;
  std::optional<ReadResult> ReadNow(io::asio::mutable_buffer out) override;

 private:
  Roundtrip& rt_;
};

// Reads a response head into `p`, the bytes `buf` holds first: at most kMaxHead bytes of head,
// which the parser sees once it is whole, in its strict form (response_head.h). The stream's
// or the parser's error; header_limit for a head too long, bad_line_ending for one refused.
io::asio::awaitable<io::error_code> ReadHeadBytes(io::ByteStream& s, io::beast::flat_buffer& buf,
                                                  ResponseParser& p);

// The failure of reading an upstream response head that the server's bytes caused (a head
// over the limit, a field too long, bytes that are not HTTP/1.1); none for anything else.
std::optional<base::Error> ResponseHeadFault(const io::error_code& ec, bool field_too_large);

// Reads the response head of `rt` from its connection into `rt.parser`: interim 1xx answers
// are read past ("100 Continue" lets a waiting body go), a status outside three digits is
// kept as invalid, and after a HEAD request no body follows.
io::asio::awaitable<base::Status> ReadResponseHead(Roundtrip& rt, bool head_request);

class UpstreamSide {
 public:
  virtual ~UpstreamSide() = default;
  // A connection to host:port for `client` ("tcp" as the scheme: no TLS), ended early by `in`.
  virtual io::asio::awaitable<base::Result<std::unique_ptr<UpstreamConn>>> Dial(
      std::string client, std::string scheme, std::string host, std::string port,
      io::Interrupt& in) = 0;
  // Sends `rq` and reads the response head. A pooled connection that fails before any byte
  // of a replayable request came back is retried once on a fresh one.
  virtual io::asio::awaitable<base::Result<std::unique_ptr<Roundtrip>>> Send(std::string client,
                                                                             OutRequest& rq,
                                                                             io::Interrupt& in) = 0;
  // Ends a round trip: a body still being written is stopped (the client socket, when given,
  // is cancelled so that its read ends), and a clean connection goes back to its pool.
  virtual io::asio::awaitable<void> Finish(std::unique_ptr<Roundtrip> rt, bool clean,
                                           io::tcp::socket* client) = 0;
};

class UpstreamClient final : public UpstreamSide {
 public:
  explicit UpstreamClient(const Options& opts);

  Guard& guard() { return *guard_; }
  // Before serving, with the I/O threads' contexts: dials end with `lifetime`; each context
  // gets its pools.
  void Open(base::Context lifetime, const std::vector<io::asio::execution_context*>& threads);
  // Drops every pooled connection and refuses new ones (the threads have ended).
  void Close();
  // Drops the pooled connections of `thread` idle past the limit; called on that thread.
  void Sweep(io::asio::execution_context* thread);

  io::asio::awaitable<base::Result<std::unique_ptr<UpstreamConn>>> Dial(std::string client,
                                                                        std::string scheme,
                                                                        std::string host,
                                                                        std::string port,
                                                                        io::Interrupt& in) override;
  io::asio::awaitable<base::Result<std::unique_ptr<Roundtrip>>> Send(std::string client,
                                                                     OutRequest& rq,
                                                                     io::Interrupt& in) override;
  io::asio::awaitable<void> Finish(std::unique_ptr<Roundtrip> rt, bool clean,
                                   io::tcp::socket* client) override;

 private:
  io::asio::awaitable<base::Result<io::tcp::socket>> PlainDial(base::Context ctx,
                                                               std::string address);
  void ArmHeadDeadline(Roundtrip& rt, const io::asio::any_io_executor& ex);

  Timeouts timeouts_;
  std::shared_ptr<Resolver> resolver_;
  io::ssl::context tls_{io::ssl::context::tls_client};
  std::optional<base::Error> tls_error_;
  struct Pools {
    Pools(io::Millis idle, size_t max_total) : plain(idle, max_total), guarded(idle, max_total) {}
    Pool plain;
    Pool guarded;
  };
  // The pools of the thread running `ex`, or null outside the I/O threads.
  Pool* PoolFor(const io::asio::any_io_executor& ex, bool guarded);

  // Filled by Open before the threads run, read-only while they do.
  std::unordered_map<io::asio::execution_context*, std::unique_ptr<Pools>> pools_;
  std::unique_ptr<Guard> guard_;
  base::Context lifetime_ = base::Context::Background();
};

}  // namespace vantrell::proxy
