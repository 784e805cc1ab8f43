// One captured HTTP or WebSocket exchange and its parts.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/time.h"
#include "internal/domain/traffic/body.h"

namespace vantrell::domain::traffic {

// The identifier of an exchange: a random version-4 UUID for exchanges made here, any
// non-empty text when read back.
using ID = std::string;

// Who produced an exchange.
using Origin = std::string;
inline constexpr std::string_view kOriginProxy = "proxy";
inline constexpr std::string_view kOriginClient = "client";
inline constexpr std::string_view kOriginUptime = "uptime";

using Scheme = std::string;
inline constexpr std::string_view kSchemeHttp = "http";
inline constexpr std::string_view kSchemeHttps = "https";

using State = std::string;
inline constexpr std::string_view kStatePending = "pending";
inline constexpr std::string_view kStateCompleted = "completed";
inline constexpr std::string_view kStateFailed = "failed";

// What a breakpoint did: nothing (""), "paused" or "aborted".
using Intervention = std::string;
inline constexpr std::string_view kInterventionNone = "";
inline constexpr std::string_view kInterventionPaused = "paused";
inline constexpr std::string_view kInterventionAborted = "aborted";

using StatusClass = std::string;
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusPending = "pending";
inline constexpr std::string_view kStatusInformational = "informational";
inline constexpr std::string_view kStatusSuccess = "success";
inline constexpr std::string_view kStatusRedirect = "redirect";
inline constexpr std::string_view kStatusClientError = "client-error";
inline constexpr std::string_view kStatusServerError = "server-error";

using MessageDirection = std::string;
inline constexpr std::string_view kDirectionIn = "in";    // server to client
inline constexpr std::string_view kDirectionOut = "out";  // client to server

using MessageKind = std::string;
inline constexpr std::string_view kMessageText = "text";
inline constexpr std::string_view kMessageBinary = "binary";
inline constexpr std::string_view kMessagePing = "ping";
inline constexpr std::string_view kMessagePong = "pong";
inline constexpr std::string_view kMessageClose = "close";

// Failure stages.
inline constexpr std::string_view kStageUpstream = "upstream";
inline constexpr std::string_view kStageBody = "body";
inline constexpr std::string_view kStageBreakpoint = "breakpoint";
inline constexpr std::string_view kStageMock = "mock";
inline constexpr std::string_view kStageClient = "client";
inline constexpr std::string_view kStageRequest = "request";

// Header name (canonical form, as the HTTP layer delivered it) to its values in the order
// received. Names iterate in byte order.
struct Header : std::map<std::string, std::vector<std::string>> {
  using std::map<std::string, std::vector<std::string>>::map;

  // The first value of a header whose name equals `name` ignoring case and that has a
  // value; empty when there is none.
  std::string Get(std::string_view name) const;
  std::string ContentType() const { return Get("Content-Type"); }
};

// A parsed request URL, as far as the store needs it.
struct Url {
  std::string scheme;
  std::string host;          // with ":port" when the URL has a port
  std::string escaped_path;  // the path in its escaped form; may be empty
  std::string raw_query;     // without "?"

  friend bool operator==(const Url&, const Url&) = default;
};

struct Client {
  std::string address;  // host and port; "Vantrell" for the API client
  friend bool operator==(const Client&, const Client&) = default;
};

struct Request {
  std::string method;
  std::optional<Url> url;
  std::string proto;  // "HTTP/1.1"
  Header headers;
  Body body;
  bool truncated = false;  // the captured body is not the whole body

  friend bool operator==(const Request&, const Request&) = default;
};

struct Response {
  int status_code = 0;
  std::string proto;
  Header headers;
  Body body;
  bool truncated = false;

  friend bool operator==(const Response&, const Response&) = default;
};

struct Failure {
  std::string stage;    // one of the kStage* words
  std::string message;  // a Russian sentence shown to the user
  friend bool operator==(const Failure&, const Failure&) = default;
};

struct Timing {
  std::chrono::nanoseconds dns{0};
  std::chrono::nanoseconds connect{0};
  std::chrono::nanoseconds tls{0};
  std::chrono::nanoseconds time_to_first_byte{0};
  std::chrono::nanoseconds total{0};
  friend bool operator==(const Timing&, const Timing&) = default;
};

// The mock rule that answered an exchange (both empty when none).
struct MockRef {
  std::string id;
  std::string name;
  bool Applied() const { return !id.empty(); }
  friend bool operator==(const MockRef&, const MockRef&) = default;
};

// The summary of a relayed WebSocket connection.
struct Stream {
  int64_t messages_in = 0;   // data messages server -> client
  int64_t messages_out = 0;  // data messages client -> server
  int64_t bytes_in = 0;      // all relayed bytes, frame heads included
  int64_t bytes_out = 0;
  int64_t dropped = 0;  // relayed but not recorded (the recorder's limits)
  std::chrono::nanoseconds duration{0};
  friend bool operator==(const Stream&, const Stream&) = default;
};

// Milliseconds as a real number, the form durations are stored and sent in.
inline double ToMs(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e6; }
// Back from milliseconds, truncated to whole nanoseconds.
inline std::chrono::nanoseconds FromMs(double ms) {
  return std::chrono::nanoseconds(static_cast<int64_t>(ms * 1e6));
}

struct Summary;

struct Exchange {
  ID id;
  Origin origin;
  Scheme scheme;
  State state = std::string(kStatePending);
  Client client;
  Request request;
  std::optional<Response> response;
  std::optional<Failure> failure;
  base::Time started_at;  // keeps its zone offset
  Timing timing;
  MockRef mock;
  Intervention intervention;
  std::optional<Stream> stream;

  // The request URL's host (with port); empty without URL.
  std::string Host() const;
  // The escaped path ("/" when empty), then "?" and the raw query when it is not empty;
  // empty without URL.
  std::string Path() const;
  int StatusCode() const { return response ? response->status_code : 0; }
  int64_t ResponseSize() const { return response ? response->body.size : 0; }
  bool IsFailed() const { return state == kStateFailed; }
  traffic::StatusClass StatusClass() const;
  traffic::Summary Summary(int64_t sequence) const;

  friend bool operator==(const Exchange&, const Exchange&) = default;
};

// The status class of a state and status code: "failed" first, then 0 gives "pending", then
// by the code's hundred.
StatusClass ClassifyStatus(std::string_view state, int status_code);

// One recorded WebSocket message.
struct Message {
  ID exchange_id;
  int64_t sequence = 0;  // from 1 within the exchange
  MessageDirection direction;
  MessageKind kind;
  int64_t size = 0;                    // payload size of the whole message
  std::chrono::nanoseconds offset{0};  // from the exchange's start
  std::string body;                    // kept payload, possibly cut
  bool truncated = false;
  friend bool operator==(const Message&, const Message&) = default;
};

// One row of the exchange list.
struct Summary {
  ID id;
  int64_t sequence = 0;
  Origin origin;
  Scheme scheme;
  State state;
  std::string client_address;
  std::string method;
  std::string host;
  std::string path;
  int status_code = 0;
  traffic::StatusClass status_class;
  int64_t request_size = 0;
  Kind request_kind;
  int64_t response_size = 0;
  Kind response_kind;
  std::string failure_message;
  base::Time started_at;
  double time_to_first_byte_ms = 0;
  double total_ms = 0;
  MockRef mock;
  std::optional<traffic::Stream> stream;
  Intervention intervention;
  friend bool operator==(const Summary&, const Summary&) = default;
};

}  // namespace vantrell::domain::traffic
