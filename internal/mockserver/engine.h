// The running side of one mock server: its I/O threads, the listener that tells TLS from
// plain HTTP by the first byte, and the connections it serves (the keep-alive loop, framing
// and deadlines of internal/platform/httpserve). Only the engine's own files include this
// header.
#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>

#include "internal/mockserver/server.h"
#include "internal/platform/httpserve/connections.h"
#include "internal/platform/httpserve/io_threads.h"
#include "internal/platform/httpserve/stream.h"

namespace vantrell::mockserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using platform::httpserve::ByteStream;
using platform::httpserve::kUse;
using PlainStream = platform::httpserve::PlainStream;
using TlsStream = platform::httpserve::TlsStream;

// One accepted connection as the engine tracks it; touched only on its own I/O thread.
struct Conn {
  explicit Conn(tcp::socket s)
      : executor(s.get_executor()), stream(std::make_unique<PlainStream>(std::move(s))) {}
  asio::any_io_executor executor;
  std::unique_ptr<ByteStream> stream;  // plain, then TLS once the first byte asks for it
  bool busy = false;                   // a request is being answered
  // When the connection began waiting for a request; 0 while it answers one.
  std::atomic<int64_t> idle_since{platform::httpserve::IdleStamp()};
  std::string client;         // the peer's host
  std::string local_host;     // the local address, for certificates
  std::string local_address;  // "host:port" for requests without Host
  bool secure = false;
  bool linger = false;  // a request's bytes were left unread

  const asio::any_io_executor& Executor() const { return executor; }
  int64_t IdleSince() const { return idle_since.load(std::memory_order_relaxed); }
  void SetBusy(bool b) {
    busy = b;
    idle_since.store(b ? 0 : platform::httpserve::IdleStamp(), std::memory_order_relaxed);
  }
  // Ends the connection: pending operations fail, later ones too.
  void Close() {
    error_code ec;
    tcp::socket& s = stream->Socket();
    s.shutdown(tcp::socket::shutdown_both, ec);
    s.close(ec);
  }
};

// The answer being written for one request.
struct Answer {
  int status = 0;
  std::vector<Header> headers;
  std::string body;
  std::shared_ptr<Body> stream;  // when set, `stream_size` bytes are sent from it
  int64_t stream_size = 0;
  bool send_body = true;
};

class Server::Engine {
 public:
  Engine(const Options& options, std::shared_ptr<platform::logging::Logger> logger);
  ~Engine();

  // Opens the listening socket; the bound port is returned.
  base::Result<int> Listen();
  // Starts the I/O threads and the accept loop.
  void Run();
  // Graceful, then forced; the threads are joined.
  void Shutdown(std::chrono::milliseconds grace);
  bool Alive() const { return alive_.load(); }

 private:
  class Requests;

  asio::awaitable<void> AcceptLoop();
  void Accepted(tcp::socket s);
  asio::awaitable<void> Serve(std::shared_ptr<Conn> c);
  // The keep-alive loop over the connection's stream, `buf` holding its first bytes.
  asio::awaitable<void> ServeHttp(std::shared_ptr<Conn> c, beast::flat_buffer& buf);
  // Answers one request; `hit` is filled. Returns false when nothing may be written (the
  // client left during the reply's delay).
  asio::awaitable<bool> Handle(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                               const http::request_header<>& req, std::string_view path, Hit& hit,
                               Answer& out);
  asio::awaitable<bool> Write(Conn& c, Answer& a, unsigned version, bool close);

  void ConfigureTls();
  static int ChooseCertificate(SSL* ssl, void* arg);

  const Options& options_;
  std::shared_ptr<platform::logging::Logger> log_;

  std::atomic<bool> stopping_{false};
  std::atomic<bool> alive_{false};
  bool running_ = false;  // Run was called

  platform::httpserve::Connections<Conn> conns_;
  std::unique_ptr<platform::httpserve::IoThreads> io_;
  std::optional<tcp::acceptor> acceptor_;
  std::optional<ssl::context> tls_;
};

// The problem document: {"error", "message", "method", "path"}, the last two left out when
// empty.
Answer Problem(int status, std::string_view error, std::string_view message,
               std::string_view method = "", std::string_view path = "");
// The header block of an answer: canonical names, values without CR or LF and trimmed,
// names that are no tokens dropped, lines in name order, "Date" added when missing.
std::string HeaderBlock(int status, unsigned version, std::vector<Header> headers, bool close,
                        bool keep_alive_1_0, base::Time now);

}  // namespace vantrell::mockserver
