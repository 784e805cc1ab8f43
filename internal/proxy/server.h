// The intercepting HTTP/1.1 forward proxy: one listening address, CONNECT tunnels (relayed
// raw or decrypted with a leaf of the local authority), absolute-form requests forwarded to
// their hosts with mock answers and breakpoint pauses, WebSocket upgrades relayed, and the
// device setup page for everything else.
//
// The server knows nothing of workspaces: every decision reaches it through the hooks of
// `Options`. Hooks are called on the proxy's I/O threads, many at once; they must be safe
// for concurrent use and must not block (the pause hook answers through a callback).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/domain/traffic/exchange.h"
#include "internal/proxy/guard.h"

namespace vantrell::platform::capture {
class Spool;
}
namespace vantrell::platform::certs {
class Issuer;
}

namespace vantrell::proxy {

using Header = domain::traffic::Header;

// The reserved host name under which the proxy answers with its device setup page.
inline constexpr std::string_view kSetupHost = "vantrell.test";
// True when `host`, less one final ".", equals the setup host ignoring case.
bool IsSetupHost(std::string_view host);

// ---- Logging -------------------------------------------------------------------------------

enum class LogLevel { kDebug, kInfo, kWarn, kError };
struct LogAttr {
  std::string key;
  std::string value;
};
using Logger = std::function<void(LogLevel, std::string_view msg, const std::vector<LogAttr>&)>;

// ---- Mock answers --------------------------------------------------------------------------

struct StubHeader {
  std::string name;
  std::string value;
};

// The opened body of a mock answer; closed when destroyed.
class StubBody {
 public:
  virtual ~StubBody() = default;
  // Up to `n` bytes into `buf`; 0 at the end.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
};
struct OpenedBody {
  std::unique_ptr<StubBody> body;
  int64_t size = 0;
};
using BodyOpener = std::function<base::Result<OpenedBody>()>;

struct Stub {
  std::string id;
  std::string name;
  int status = 200;
  std::vector<StubHeader> headers;  // in order
  BodyOpener open;                  // may be empty: no body
  std::chrono::milliseconds delay{0};
};
// (method, host, escaped path) -> a mock answer, or nothing.
using Responder = std::function<std::optional<Stub>(std::string_view method, std::string_view host,
                                                    std::string_view path)>;

// ---- Pauses --------------------------------------------------------------------------------

inline constexpr std::string_view kPauseRequest = "request";
inline constexpr std::string_view kPauseResponse = "response";

struct Paused {
  std::string exchange_id;
  std::string stage;  // "request" or "response"
  std::string method;
  std::string url;
  int status_code = 0;  // 0 at the request stage
  Header headers;
  std::string body;  // the (decoded) body when editable, else empty
  bool body_editable = false;
  int64_t body_size = -1;  // the length when the whole body was read, else the declared one
};

struct Decision {
  bool abort = false;
  std::string method;             // request stage; empty leaves it
  std::string url;                // request stage; applied when it parses with a scheme and a host
  int status_code = 0;            // response stage; applied from 100 to 599
  std::optional<Header> headers;  // when present, replaces all headers
  std::string body;
  bool body_changed = false;  // apply `body` (only when the body was editable)
  // The hook let the exchange go on without holding it (too many pauses waiting): the
  // exchange is not marked as paused.
  bool not_paused = false;
};

struct Stages {
  bool request = false;
  bool response = false;
};
// (method, host, escaped path) -> which stages pause.
using StagesFunc =
    std::function<Stages(std::string_view method, std::string_view host, std::string_view path)>;
// Shows a paused exchange. It must return at once and call `done` exactly once, from any
// thread, with the decision. `ctx` ends when the client goes away or the proxy stops; the
// hook then answers with an abort (the proxy has already stopped waiting).
using PauseFunc = std::function<void(const base::Context& ctx, Paused paused,
                                     std::function<void(Decision)> done)>;

// ---- Upstream TLS and test seams -----------------------------------------------------------

struct TlsSettings {
  // PEM certificates trusted for upstream servers instead of the system's roots.
  std::string root_certificates_pem;
};

// Time limits; tests shorten them.
struct Timeouts {
  std::chrono::milliseconds read_head{20'000};         // a request head on the listener
  std::chrono::milliseconds idle{90'000};              // between requests on the listener
  std::chrono::milliseconds tunnel_handshake{15'000};  // TLS handshake inside a tunnel
  std::chrono::milliseconds tunnel_head{90'000};       // waiting for and reading a tunnel head
  std::chrono::milliseconds tunnel_finish{600'000};    // completing a response in a tunnel
  std::chrono::milliseconds dial{30'000};              // upstream TCP connection
  std::chrono::milliseconds upstream_tls{15'000};      // upstream TLS handshake
  std::chrono::milliseconds response_head{120'000};    // upstream response head after the request
  std::chrono::milliseconds expect_continue{1'000};    // upstream "100 Continue" wait
  std::chrono::milliseconds pool_idle{90'000};         // an idle upstream connection is kept
  std::chrono::milliseconds settle{5'000};      // the rest of a request body after the answer
  std::chrono::milliseconds stop_grace{5'000};  // graceful stop
  std::chrono::milliseconds websocket_handshake{30'000};
  std::chrono::milliseconds refuse_write{600'000};  // writing a WebSocket refusal
  // After a WebSocket close frame, for the peer's answering close frame.
  std::chrono::milliseconds websocket_close{5'000};
  // A finished exchange the recorder has no room for holds its connection's next request at
  // most this long; past it the exchange goes to `sink`, which counts it as lost.
  std::chrono::milliseconds record_wait{3'000};
};

// ---- Options -------------------------------------------------------------------------------

struct Options {
  std::string address;  // host or IP address to listen on
  int port = 0;         // 0 picks a free port (tests)
  // Makes the certificate presented inside an intercepted tunnel. Without one, an
  // intercepted CONNECT fails like a failed issuance.
  std::shared_ptr<platform::certs::Issuer> issuer;
  int64_t max_inline_body = 0;  // below 1: 262144
  int64_t max_stored_body = 0;  // below the inline limit: 52428800
  // Where captured bodies of intercepted exchanges spill past the inline limit.
  std::shared_ptr<platform::capture::Spool> spool;
  StagesFunc stages;  // with `pause`; without either nothing pauses
  PauseFunc pause;
  std::optional<TlsSettings> upstream_tls;  // none: the system's roots
  Logger logger;                            // none: discard
  // Receives every finished exchange of an intercepted host, to move from: a record is
  // large, and taken by value it would be moved once more on its way through.
  std::function<void(domain::traffic::Exchange&&)> sink;
  // Offers a finished exchange to the recorder without losing it: true when taken (moved
  // from), false while it has no room (the exchange is left as it was). With it, a connection
  // waits for room before its next request, up to `timeouts.record_wait`, so that clients
  // are slowed to the rate the recorder keeps up with instead of their exchanges being lost.
  std::function<bool(domain::traffic::Exchange&)> offer;
  // Whether a host is intercepted; none: every host is.
  std::function<bool(std::string_view host)> intercept;
  Responder respond;
  // The root certificate (DER) the setup page offers; empty: the page answers 503.
  std::string certificate;
  std::function<void(std::string_view client_host)> on_client;
  bool capture_streams = false;
  std::function<void(std::string_view exchange_id, domain::traffic::Stream)> stream_sink;
  std::function<void(std::string_view exchange_id, std::vector<domain::traffic::Message>)>
      message_sink;

  // Seams for tests and the controller.
  Timeouts timeouts;
  std::shared_ptr<Resolver> resolver;  // none: the system resolver
  InterfaceLister interface_lister;    // none: the system's interfaces
  int io_threads = 0;                  // 0: one per core, at most 8
  // Client connections held at once; past it the longest idle are closed to make room, and
  // with none idle new ones are refused. 0: a quarter of the process's descriptor limit.
  size_t max_connections = 0;
};

class Engine;

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The listen address: `address`, ":" and `port`, the address bracketed when it contains ":".
  std::string Address() const;
  // The port actually bound while running (differs from `port` when that was 0).
  int BoundPort() const;
  bool IsRunning() const;
  // The time of the last successful start.
  base::Time StartedAt() const;
  // Refused requests that were not recorded because too many came at once.
  uint64_t UnrecordedRefusals() const;
  // Starts listening and serving; a running server is left as it is.
  base::Status StartContext(const base::Context& ctx);
  base::Status Start();
  // Stops: tunnels close at once, requests in flight get min(ctx, 5 s) to finish, then every
  // connection is closed. Blocks until the server's threads have ended.
  base::Status Stop(const base::Context& ctx);

 private:
  std::unique_ptr<Engine> engine_;
};

// New builds a server that is not listening yet.
std::unique_ptr<Server> New(Options options);

}  // namespace vantrell::proxy
