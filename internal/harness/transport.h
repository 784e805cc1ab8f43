// The harness's transport: the built front end over HTTP and the bridge protocol over a
// WebSocket at "/bridge", both on 127.0.0.1 with a random port; and the client side that the
// command-line commands use.
//
// Every request must carry the run's token, as the query parameter "token" or as the cookie
// that the first page request sets; the Host must name this server and an Origin, when
// given, must be this server's own. Anything else is refused with 403. The page uploads
// request bodies that its calls then name as "POST /upload" (see api::BodyUploads).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/api/body_uploads.h"
#include "internal/api/broadcaster.h"
#include "internal/api/call_pool.h"
#include "internal/api/dispatch.h"
#include "internal/api/protocol.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace vantrell::harness {

namespace json = base::json;

// Answers the harness's own messages (kinds other than "call" and "cancel").
using ControlFunc = std::function<base::Result<json::Value>(const api::protocol::Incoming&)>;

struct ServerOptions {
  std::string dist_dir;  // the built front end; a placeholder page is served without it
  std::string token;
  const api::Dispatcher* dispatcher = nullptr;
  api::CallPool* pool = nullptr;
  ControlFunc control;
  // Where the page's uploads of request bodies go ("POST /upload"); none refuses them.
  std::shared_ptr<api::BodyUploads> uploads;
};

class Server {
 public:
  // Listens on 127.0.0.1 with a port the system picks and starts serving.
  static base::Result<std::unique_ptr<Server>> Start(ServerOptions options);
  ~Server();  // Stop

  uint16_t port() const;
  // Hands every event to each connected page.
  std::shared_ptr<api::EventSink> Events() const;
  // Closes every connection (cancelling its calls) and stops serving.
  void Stop();

  struct Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

struct BridgeUrl {
  std::string host;
  uint16_t port = 0;
  std::string target;  // path and query, "/bridge?token=..."
};
// "ws://HOST:PORT/PATH?QUERY"
base::Result<BridgeUrl> ParseBridgeUrl(std::string_view url);

struct Event {
  std::string name;
  json::Value data;
};

// One WebSocket connection to a harness's bridge.
class Client {
 public:
  static base::Result<std::unique_ptr<Client>> Connect(const BridgeUrl& url);
  ~Client();

  // One call; the result, or the error text the back end sent.
  base::Result<json::Value> Call(uint32_t method, const json::Array& args);
  // Sends a call without waiting for its reply, which is skipped when it comes; closing the
  // connection cancels the calls still running.
  base::Status Start(uint32_t method, const json::Array& args);
  // A harness message {"t": kind, ...fields}; its reply's result.
  base::Result<json::Value> Control(std::string_view kind, json::Object fields);
  // The next event; nothing when `timeout` passed first; an error when the connection ended.
  base::Result<std::optional<Event>> NextEvent(std::chrono::milliseconds timeout);

  struct Impl;

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  base::Result<json::Value> Request(json::Object message);
  base::Result<json::Value> Send(json::Object& message);
  std::unique_ptr<Impl> impl_;
  int64_t next_key_ = 1;
};

}  // namespace vantrell::harness
