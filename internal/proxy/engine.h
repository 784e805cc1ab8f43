// The proxy engine behind `Server`: the I/O threads and their connections. Its member
// functions are defined by job: lifecycle (engine.cc), the listener (listener.cc),
// forwarding with mock answers (forward.cc), pauses (pause.cc), tunnels (tunnel.cc) and the
// intercepted WebSocket road (websocket.cc); the
// upstream side is the `UpstreamClient`.
//
// Only the engine's own files include this header.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/platform/certs/ossl.h"
#include "internal/platform/httpserve/client_watch.h"
#include "internal/platform/httpserve/connections.h"
#include "internal/platform/httpserve/io_threads.h"
#include "internal/platform/httpserve/serve_loop.h"
#include "internal/proxy/body_source.h"
#include "internal/proxy/framing.h"
#include "internal/proxy/io.h"
#include "internal/proxy/response_writer.h"
#include "internal/proxy/server.h"
#include "internal/proxy/setup_page.h"
#include "internal/proxy/upstream_client.h"
#include "internal/proxy/url.h"

namespace vantrell::proxy {

using namespace io;  // NOLINT: the engine is written in terms of its I/O blocks
namespace traffic = domain::traffic;
using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// The reply to a CONNECT that may not be tunnelled, and the opening of one that may.
inline constexpr std::string_view kRefusal =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kOpening = "HTTP/1.1 200 Connection Established\r\n\r\n";

class FrameScanner;

// One direction of a relay: what is read from `from` (after `early`) is written to `to`; with
// a frame scanner, only as far as the scanner lets it pass.
struct Pump {
  ByteStream* from = nullptr;
  ByteStream* to = nullptr;
  std::string early;
  FrameScanner* frames = nullptr;
  int64_t bytes = 0;    // written to `to`
  bool closed = false;  // ended after relaying a close frame
};

// The upgrade request as it goes upstream: origin form, the client's fields as received less
// the proxy's own credentials and, when asked, the extension offer.
std::string UpgradeHead(const http::request_header<>& req, const Target& url, bool drop_extensions);
// A response's fields under canonical names, without the framing the HTTP layer consumed.
Header ResponseHeaders(const http::response_header<>& res, bool chunked);

// The rate cap on records of refused requests: a burst, then a steady rate; what it turns
// away is counted.
class RefusalCap {
 public:
  static constexpr double kBurst = 20;
  static constexpr double kPerSecond = 10;
  // Whether a record may be made now.
  bool Take() {
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    if (last_ != std::chrono::steady_clock::time_point{}) {
      tokens_ = std::min(kBurst,
                         tokens_ + std::chrono::duration<double>(now - last_).count() * kPerSecond);
    }
    last_ = now;
    if (tokens_ >= 1) {
      tokens_ -= 1;
      return true;
    }
    ++unrecorded_;
    return false;
  }
  uint64_t Unrecorded() const {
    std::lock_guard lock(mu_);
    return unrecorded_;
  }

 private:
  mutable std::mutex mu_;
  double tokens_ = kBurst;
  std::chrono::steady_clock::time_point last_{};
  uint64_t unrecorded_ = 0;
};

class Engine {
 public:
  explicit Engine(Options o);
  ~Engine();

  std::string Address() const;
  int BoundPort() const;
  bool IsRunning() const;
  base::Time StartedAt() const;
  // Refused requests left unrecorded by the rate cap since the start.
  uint64_t UnrecordedRefusals() const { return refusals_.Unrecorded(); }
  base::Status Start(const base::Context& ctx);
  base::Status Stop(const base::Context& ctx);
  // Sends and dials through `u` in place of the engine's own upstream client (tests of
  // forwarding); before Start.
  void UseUpstream(std::shared_ptr<UpstreamSide> u) {
    test_upstream_ = std::move(u);
    upstream_ = test_upstream_.get();
  }

 private:
  struct Conn;
  struct ClientSide;
  class Listening;
  struct Incoming;
  struct ForwardResult {
    bool reusable = false;
    traffic::Exchange exchange;
  };
  // Work posted from other threads reaches a running engine only.
  struct Gate {
    std::mutex mu;
    bool open = true;
  };
  enum class Phase { kWaiting, kActive, kTunnel };

  void Log(LogLevel level, std::string_view msg, std::vector<LogAttr> attrs = {}) const {
    if (opts_.logger) opts_.logger(level, msg, attrs);
  }

  // Lifecycle.
  base::Result<tcp::endpoint> ListenEndpoint() const;
  void TearDown();
  asio::awaitable<void> AcceptLoop();
  void Accepted(tcp::socket sock);
  // Sweeps the idle upstream connections of one I/O thread.
  asio::awaitable<void> SweepLoop(asio::io_context* io);

  // The listener's connections.
  asio::awaitable<void> ServeConn(std::shared_ptr<Conn> c);
  asio::awaitable<bool> HandleRequest(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                      RequestParser& p);
  asio::awaitable<bool> DiscardBody(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                    RequestParser& p);
  asio::awaitable<bool> WriteOwnReply(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                      RequestParser& p, SetupReply reply);
  asio::awaitable<void> LingerClose(std::shared_ptr<Conn> c);
  // Hands a finished exchange of an intercepted host to the recorder, waiting on the
  // connection's strand for room in it (bounded by `record_wait`).
  asio::awaitable<void> Record(std::shared_ptr<Conn> c, traffic::Exchange&& exchange);

  // Exchanges.
  Incoming MakeIncoming(RequestParser& p, Target&& url, std::string_view default_host);
  void WatchClientWhileWaiting(ClientSide& cs);
  void ClientBodyEnded(ClientSide& cs);
  asio::awaitable<void> StopWatch(ClientSide& cs);
  // Fills `res`, which the caller owns, so that the record is built where it is kept.
  asio::awaitable<void> Forward(ClientSide& cs, Incoming& in, std::string scheme, bool intercepted,
                                ResponseWriter& w, bool tunnel, ForwardResult& res);
  asio::awaitable<void> ServeStub(ClientSide& cs, Incoming& in, traffic::Exchange& ex,
                                  Capture& req_cap, CapturedBody* captured, Stub stub,
                                  ResponseWriter& w, Clock::time_point start, bool tunnel);
  asio::awaitable<bool> WaitDelay(ClientSide& cs, Millis d);
  struct PauseOutcome {
    bool abort = false;
    nanoseconds waited{0};
    bool paused = true;  // the hook held the exchange
  };
  asio::awaitable<PauseOutcome> PauseRequest(ClientSide& cs, Incoming& in, std::string id);
  asio::awaitable<PauseOutcome> PauseResponse(ClientSide& cs, Incoming& in, std::string id,
                                              int& status, Header& headers, BodySource*& body,
                                              std::unique_ptr<BodySource>& owned);
  asio::awaitable<Decision> CallPause(ClientSide& cs, Paused p);
  asio::awaitable<void> ReplyPlain(ClientSide& cs, ResponseWriter& w, int status, std::string text,
                                   bool tunnel);
  asio::awaitable<base::Status> FinishResponse(ClientSide& cs, ResponseWriter& w, bool tunnel);
  asio::awaitable<void> AbortExchange(ClientSide& cs, ResponseWriter& w, std::string_view stage,
                                      Clock::time_point start, nanoseconds paused,
                                      traffic::Exchange& ex, bool tunnel);
  Capture NewCapture(const std::string& id, std::string_view part, bool intercepted,
                     bool spool) const;

  // Refused request heads, on the listener and in intercepted tunnels: the reply with its
  // status and reason, and the record of a failed exchange, at most one per connection and
  // within the rate cap.
  asio::awaitable<void> RefuseHead(std::shared_ptr<Conn> c, const HeadOutcome& refused,
                                   std::string_view scheme, std::string_view default_host);
  void RecordRefusal(Conn& c, const HeadOutcome& refused, std::string_view scheme,
                     std::string_view default_host);

  // Tunnels and relays.
  asio::awaitable<void> HandleConnect(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                      RequestParser& p);
  asio::awaitable<void> RawTunnel(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                  std::string target);
  // Reads the tunnel's first bytes into `buf` until they tell what it carries; kUnknown
  // when the client left or sent nothing within the handshake limit.
  asio::awaitable<TunnelStart> ReadTunnelStart(std::shared_ptr<Conn> c, beast::flat_buffer& buf);
  // The requests of an intercepted tunnel, over TLS ("https") or plain ("http"), `early`
  // holding the bytes already read.
  asio::awaitable<void> ServeTunnel(std::shared_ptr<Conn> c, std::string default_host,
                                    std::string scheme, std::string early);
  asio::awaitable<void> PassThroughStream(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                          RequestParser& p, Target url);
  asio::awaitable<void> RefuseStream(std::shared_ptr<Conn> c, std::string message);
  // Both directions until either ends; without pumps, a blind copy.
  asio::awaitable<void> Relay(std::shared_ptr<Conn> c, ByteStream* upstream, Pump* out = nullptr,
                              Pump* in = nullptr);

  // The intercepted WebSocket road.
  asio::awaitable<void> StreamWebSocket(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                        RequestParser& p, Incoming in, std::string scheme);
  asio::awaitable<base::Status> Handshake(std::shared_ptr<Conn> c, UpstreamConn& up,
                                          const http::request_header<>& req, const Target& url,
                                          ResponseParser& res);
  asio::awaitable<void> RelayStream(std::shared_ptr<Conn> c, std::string client_early,
                                    UpstreamConn& up, std::string upstream_early, std::string id,
                                    Clock::time_point start);

  Options opts_;
  std::unique_ptr<UpstreamClient> client_;
  // Writes the spilled bodies of intercepted exchanges off the I/O threads.
  std::unique_ptr<platform::capture::SpoolQueue> spool_queue_;
  // The TLS server context of every intercepted tunnel; null: each leaf's own.
  platform::certs::ossl::SslCtxPtr tunnel_ctx_;
  UpstreamSide* upstream_ = nullptr;  // the client, seen as forwarding sees it
  std::shared_ptr<UpstreamSide> test_upstream_;

  std::mutex lifecycle_;  // serialises Start and Stop
  mutable std::mutex mu_;
  bool running_ = false;
  base::Time started_at_;
  int bound_port_ = 0;

  // One single-threaded context per I/O thread; a connection lives on one of them, so its
  // handlers never wait for each other across threads. The first also runs the acceptor.
  std::unique_ptr<platform::httpserve::IoThreads> io_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::shared_ptr<Gate> gate_;
  base::Context lifetime_ = base::Context::Background();
  base::CancelFunc stop_lifetime_;
  std::atomic<bool> stopping_{false};

  platform::httpserve::Connections<Conn> conns_;
  RefusalCap refusals_;
};

struct Engine::Conn {
  Conn(Engine& e, tcp::socket s)
      : engine(e),
        strand(s.get_executor()),
        deadlines(DeadlineQueue::Of(strand)),
        stream(std::make_unique<PlainStream>(std::move(s))) {
    lowest = &stream->Socket();
  }
  Engine& engine;
  asio::any_io_executor strand;
  DeadlineQueue& deadlines;  // of the strand's context
  std::unique_ptr<ByteStream> stream;
  tcp::socket* lowest;
  std::string client;       // ip:port
  std::string client_host;  // ip
  bool network = true;
  Phase phase = Phase::kWaiting;
  bool killed = false;
  bool linger = false;  // a request body was left unread
  bool refusal_recorded = false;
  Interrupt* interrupt = nullptr;
  // When the connection began waiting for a request; 0 while it answers one or tunnels.
  std::atomic<int64_t> idle_since{platform::httpserve::IdleStamp()};

  const asio::any_io_executor& Executor() const { return strand; }
  int64_t IdleSince() const { return idle_since.load(std::memory_order_relaxed); }
  void SetWaiting(bool waiting) {
    phase = waiting ? Phase::kWaiting : Phase::kActive;
    idle_since.store(waiting ? platform::httpserve::IdleStamp() : 0, std::memory_order_relaxed);
  }
  // Closed to make room for a new connection, unless it became busy meanwhile.
  static void Evict(Conn& c) {
    if (c.phase == Phase::kWaiting) c.CloseSocket();
  }
  void CloseSocket() {
    error_code ec;
    lowest->close(ec);
  }
  void CancelSocket() {
    error_code ec;
    lowest->cancel(ec);
  }
  void Kill() {
    killed = true;
    if (interrupt != nullptr) interrupt->Fire();
    CloseSocket();
  }
  void OnStop() {
    if (phase == Phase::kTunnel) {
      Kill();
    } else if (phase == Phase::kWaiting) {
      CloseSocket();
    }
  }
};

// One exchange's view of its client connection.
struct Engine::ClientSide {
  ClientSide(std::shared_ptr<Conn> c, beast::flat_buffer& b) : conn(std::move(c)), buf(b) {
    conn->interrupt = &interrupt;
  }
  ~ClientSide() {
    if (conn->interrupt == &interrupt) conn->interrupt = nullptr;
  }
  std::shared_ptr<Conn> conn;
  beast::flat_buffer& buf;
  Interrupt interrupt;
  bool body_pending = false;  // the client's request body is still being read
  bool watch_wanted = false;
  bool watch_started = false;
  // Made when it starts: most exchanges are answered before they would watch.
  std::optional<platform::httpserve::ClientWatch> watch;
};

struct Engine::Incoming {
  std::string method;
  Target url;
  std::string host;
  std::string proto;
  unsigned version = 11;
  Header headers;
  BodySource* body = nullptr;
  ClientBody* client_body = nullptr;  // the client's own body, whatever reads it now
  std::unique_ptr<BodySource> replaced;
  int64_t length = 0;
  bool expect_continue = false;
};

}  // namespace vantrell::proxy
