// One mock server: a TCP port that speaks plain HTTP/1.1 and HTTPS at once (the first byte
// of a connection decides), answers cross-origin requests from local pages, asks a responder
// for the canned reply of each request, writes it with "{{baseUrl}}" replaced by the
// server's own address, answers everything else with a small JSON problem and reports every
// request as a Hit. It knows nothing of workspaces or files.
//
//   mockserver::Server s({.address = "127.0.0.1", .port = 9091, .respond = fn});
//   if (auto st = s.Start(ctx); !st) ...;   // a ListenError names the port
//   s.Stop(ctx);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/platform/certs/issuer.h"
#include "internal/platform/logging/logging.h"

namespace vantrell::mockserver {

// No enabled endpoint fits the request; shared with the responders.
inline const base::Error ErrNoMatchingMock = base::Error::Sentinel("подходящего мока нет");

struct Header {
  std::string name;
  std::string value;
};

// An opened reply body; closed when destroyed.
class Body {
 public:
  virtual ~Body() = default;
  // Up to `n` bytes; 0 at the end.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
};
// An opened reply body, or one already whole in memory (`whole`, at most kMaxSubstituted
// bytes, shared and never changed: a body file kept while unchanged).
struct OpenedBody {
  std::unique_ptr<Body> body;
  int64_t size = 0;
  std::shared_ptr<const std::string> whole = nullptr;
};
using BodyOpener = std::function<base::Result<OpenedBody>()>;

struct Reply {
  std::string id;
  std::string name;
  int status = 200;
  std::vector<Header> headers;  // in order; a name may repeat
  BodyOpener open;              // empty: no body
  std::chrono::milliseconds delay{0};
};

// (method, escaped path) -> the reply; ErrNoMatchingMock when nothing fits, any other error
// when the definitions cannot be consulted.
using Responder =
    std::function<base::Result<Reply>(std::string_view method, std::string_view path)>;
using CertificateSource =
    std::function<base::Result<platform::certs::LeafPtr>(std::span<const std::string> names)>;

struct Hit {
  base::Time at;
  std::string client;  // the peer's host
  std::string method;
  std::string path;     // escaped
  std::string query;    // raw, without "?"
  int status = 0;       // 0: nothing written
  std::string outcome;  // "mock", "missing", "preflight", "unavailable", "aborted"
  bool secure = false;
  std::string mock_id;
  std::string mock_name;
  std::chrono::nanoseconds duration{0};
};

// Limits of the HTTP side; the defaults are the program's, tests may shorten them.
struct Limits {
  std::chrono::milliseconds first_byte{10000};
  std::chrono::milliseconds header_read{20000};
  std::chrono::milliseconds request_read{120000};
  std::chrono::milliseconds write{600000};
  std::chrono::milliseconds idle{90000};
  size_t header_bytes = 1 << 20;
  std::chrono::milliseconds shutdown_grace{5000};
  size_t threads = 2;
  // Connections held at once; past it the longest idle are closed to make room, and with
  // none idle new ones are refused. 0: an eighth of the process's descriptor limit.
  size_t connections = 0;
};

struct Options {
  std::string address = "127.0.0.1";  // "0.0.0.0" listens on every IPv4 and IPv6 address
  int port = 0;
  std::shared_ptr<platform::logging::Logger> logger;  // discarding when absent
  Responder respond;
  std::function<void(const Hit&)> on_hit;
  CertificateSource certificates;  // absent: plain HTTP only
  std::vector<std::string> local_names;
  Limits limits;
};

// A failure to listen; its text is chosen by the cause.
struct ListenError {
  int port = 0;
  int errno_value = 0;
  static base::Error Make(int port, int errno_value, const base::Error& cause);
};

class Server {
 public:
  explicit Server(Options options);
  ~Server();  // Stop
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens and serves; a running server returns at once.
  base::Status Start(const base::Context& ctx);
  // Stops accepting, lets running requests finish within the grace (bounded by `ctx`),
  // then closes every connection. A stopped server returns at once.
  base::Status Stop(const base::Context& ctx);

  // "host:port", IPv6 hosts in brackets.
  std::string Address() const;
  // The port actually bound (the given one, or the system's choice for 0) while running.
  int BoundPort() const;
  bool IsRunning() const;
  base::Time StartedAt() const;

  class Engine;

 private:
  Options options_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<Engine> engine_;
  bool running_ = false;
  base::Time started_at_;
  int bound_port_ = 0;
};

// Whether an Origin belongs to a local page: localhost, *.localhost, *.local, or a
// loopback, private or link-local address.
bool TrustedOrigin(std::string_view origin);

}  // namespace vantrell::mockserver
