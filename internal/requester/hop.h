// One request of a send through libcurl, on a fresh easy handle and connection, driven by a
// multi handle that a cancellation of the caller's context wakes at once. The response head
// is parsed here (interim heads dropped, names canonical, folded lines joined, at most
// 10 MiB, and libcurl itself stops at a smaller limit); the body goes to the caller's sink.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/domain/traffic/exchange.h"

namespace vantrell::requester {

inline constexpr size_t kMaxResponseHead = 10u << 20;
// The limits of reaching the server and of the TLS handshake, each within the overall one.
inline constexpr std::chrono::seconds kConnectLimit{15};
inline constexpr std::chrono::seconds kHandshakeLimit{15};

struct HopRequest {
  std::string url;  // absolute, http or https
  std::string method;
  domain::traffic::Header headers;  // sent in name order, one line per value
  // The bytes to send, held by the caller until the hop returns (libcurl reads them in
  // place).
  std::string_view body;
  bool insecure_tls = false;
  std::string ca_file;  // extra trusted authorities (tests only)
  // Told of the final head; true ends the transfer there (a redirect to follow: its body is
  // not read).
  std::function<bool(int status, const domain::traffic::Header&)> on_head;
  // The deadline of the whole send; none for no limit.
  std::optional<base::Clock::time_point> deadline;
};

// Takes the next piece of the body; an error ends the transfer as a body failure.
using BodySink = std::function<base::Status(std::string_view)>;

struct HopResult {
  int code = 0;           // CURLcode
  std::string curl_text;  // libcurl's error-buffer text, or its text for the code
  long os_errno = 0;
  bool head_done = false;  // the final head arrived: a later failure is a body failure
  bool stopped = false;    // ended on purpose after a head to follow
  bool cancelled = false;  // the caller's context was cancelled
  bool timed_out = false;  // the deadline, the connect or handshake limit passed
  bool head_too_long = false;
  std::optional<base::Error> sink_error;
  int status = 0;
  std::string proto;  // "HTTP/1.0", "HTTP/1.1" or "HTTP/2.0"
  domain::traffic::Header headers;
  bool chunked = false;  // the head named a chunked transfer coding
  // Phases in microseconds from the hop's own start, as libcurl reports them.
  int64_t namelookup_us = 0, connect_us = 0, appconnect_us = 0, starttransfer_us = 0;
  // A handshake that never finished: when it broke off, from the hop's start; else 0.
  int64_t handshake_cut_us = 0;
  base::Time certificate_expires;  // the first certificate's end of validity; zero over http

  bool Ok() const { return code == 0 || stopped; }
};

// Runs one hop. `sink` sees the body of the final head only.
HopResult RunHop(const base::Context& ctx, const HopRequest& request, const BodySink& sink);

// libcurl's global set-up; done once, before the first executor sends.
void InitCurl();

}  // namespace vantrell::requester
