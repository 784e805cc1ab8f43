// The running side of one mock server: its I/O threads, the listener that tells TLS from
// plain HTTP by the first byte, and the connections it serves. Only the engine's own files
// include this header.
#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "internal/mockserver/server.h"

namespace vantrell::mockserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
inline constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

// One accepted connection as the engine tracks it; touched only on its strand, except the
// flags.
struct Conn {
  explicit Conn(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;             // until the connection is classified
  tcp::socket* live = nullptr;    // the socket at the bottom of the stream in use
  std::atomic<bool> busy{false};  // a request is being answered
  std::string client;             // the peer's host
  std::string local_host;         // the local address, for certificates
  std::string local_address;      // "host:port" for requests without Host
  bool secure = false;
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
  asio::awaitable<void> AcceptLoop();
  asio::awaitable<void> Serve(std::shared_ptr<Conn> c);
  template <class Stream>
  asio::awaitable<void> ServeHttp(std::shared_ptr<Conn> c, Stream& s, beast::flat_buffer& buf);
  // Answers one request; `hit` is filled. Returns false when nothing may be written (the
  // client left during the reply's delay).
  template <class Stream>
  asio::awaitable<bool> Handle(std::shared_ptr<Conn> c, Stream& s, beast::flat_buffer& buf,
                               const http::request_header<>& req, std::string_view path, Hit& hit,
                               Answer& out);
  template <class Stream>
  asio::awaitable<bool> Write(Stream& s, Answer& a, unsigned version, bool close);

  void Register(const std::shared_ptr<Conn>& c);
  void Unregister(const Conn* c);
  void ConfigureTls();
  static int ChooseCertificate(SSL* ssl, void* arg);

  const Options& options_;
  std::shared_ptr<platform::logging::Logger> log_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<const Conn*, std::shared_ptr<Conn>> conns_;
  bool accepting_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> alive_{false};

  std::unique_ptr<asio::io_context> ioc_;
  asio::strand<asio::io_context::executor_type> accept_strand_;
  std::optional<tcp::acceptor> acceptor_;
  std::optional<ssl::context> tls_;
  std::vector<std::thread> threads_;
};

// The problem document: {"error", "message", "method", "path"}, the last two left out when
// empty.
Answer Problem(int status, std::string_view error, std::string_view message,
               std::string_view method = "", std::string_view path = "");
// The header block of an answer: canonical names, values without CR or LF and trimmed,
// names that are no tokens dropped, lines in name order, "Date" added when missing.
std::string HeaderBlock(int status, unsigned version, std::vector<Header> headers, bool close,
                        bool keep_alive_1_0, base::Time now);
using PlainStream = beast::tcp_stream;
using TlsStream = ssl::stream<beast::tcp_stream>;

}  // namespace vantrell::mockserver
