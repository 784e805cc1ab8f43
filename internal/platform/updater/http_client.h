// The updater's HTTP client over libcurl: one GET at a time on its own easy handle, with our
// own redirect loop so that every target passes the caller's check, the status line as the
// server wrote it, and a body handed to the caller chunk by chunk until it has enough.
//
// What it does on purpose: environment proxies are honoured but loopback is never proxied;
// no "Accept" or "Accept-Encoding" is sent; a body shorter than its Content-Length (or a broken
// chunked body) is a body failure, while a short body that ends with the connection ends
// cleanly; the caller stopping the body is a normal end.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace vantrell::platform::updater {

struct ClientOptions {
  // The limit of one whole exchange, redirects and body included; zero for none.
  std::chrono::milliseconds timeout{0};
  // A file of trusted authorities in place of the system's (tests give a test authority).
  std::string ca_file;
  // A transfer that receives nothing for this long fails (libcurl's low-speed limit of one
  // byte a second); zero for no limit.
  std::chrono::milliseconds stall{0};
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  int status = 0;
  // "404 Not Found" as sent; "404" when the server gave no reason; for HTTP/2 the code and
  // its standard phrase.
  std::string status_line;
  std::string url;  // the address that answered, after redirects
};

// Where a request failed, so that each caller can word it its own way.
enum class FailedAt {
  kRequest,   // the request could not be built
  kRedirect,  // a redirect target was refused by the caller's check (its error as is)
  kResponse,  // no response: connection, TLS, time-out, cancellation, too many redirects
  kAccept,    // the caller's response handler failed (its error as is)
  kBody,      // reading the body, or the caller's body sink, failed
};
struct HttpError {
  FailedAt at;
  base::Error error;
};

// Told of the final response once its head has arrived; true asks for the body, false ends
// the exchange without reading it.
using ResponseHandler = std::function<base::Result<bool>(const Response&)>;
// Takes the next piece of the body; true asks for more, false ends the exchange normally.
using BodySink = std::function<base::Result<bool>(std::string_view chunk)>;
// Says whether a redirect target may be followed; its error ends the request.
using RedirectCheck = std::function<base::Status(std::string_view url)>;

inline constexpr int kMaxRedirects = 10;

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {}) : options_(std::move(options)) {}

  // GET `url` with `headers` (re-sent on every redirect). The context ends the exchange at any
  // point; its error is the cause then.
  std::expected<Response, HttpError> Get(const base::Context& ctx, const std::string& url,
                                         const Headers& headers, const RedirectCheck& check,
                                         const ResponseHandler& on_response,
                                         const BodySink& sink) const;

  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
};

}  // namespace vantrell::platform::updater
