// The request executor: sends one saved request and describes what happened as a traffic
// exchange of origin "client" (the request as it went out, the response with its captured
// body, the timing phases and, for a failure, a sentence for the user). It stores nothing.
//
// Every send, and every hop of a followed redirect, opens its own connection. Redirects are
// followed here rather than by libcurl, so that phases belong to the first hop, credentials
// stay with their host and every target is checked like a typed address. Execute blocks its
// caller's thread only; never call it on an I/O thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/domain/apiclient/environment.h"
#include "internal/domain/apiclient/request.h"
#include "internal/domain/traffic/exchange.h"
#include "internal/platform/capture/capture.h"
#include "internal/requester/build.h"

namespace vantrell::requester {

inline constexpr int64_t kDefaultMaxBody = 262144;
inline constexpr int kMaxRequests = 10;  // in one redirect chain
// "timeoutMs" beyond this is no practical limit: the deadline saturates here.
inline constexpr int64_t kLongestTimeoutMs = int64_t{100} * 365 * 24 * 3600 * 1000;

struct Result {
  domain::traffic::Exchange exchange;  // "completed" or "failed"
  std::vector<std::string> missing;    // unresolved variable names, sorted
  base::Time certificate_expires;      // zero when the answer did not come over TLS
};

class Executor {
 public:
  using Clock = std::function<base::Time()>;

  // `max_body` of zero or less keeps 256 KiB inline; `now` defaults to the system clock.
  Executor(std::string user_agent, int64_t max_body, Clock now = nullptr);

  // The error is set only when the request could not be built; then nothing was sent. Every
  // later failure is inside the exchange. `spool` (may be null) takes long response bodies.
  base::Result<Result> Execute(const base::Context& ctx, const domain::apiclient::Request& request,
                               const std::vector<domain::apiclient::Variable>& variables,
                               std::shared_ptr<platform::capture::Spool> spool) const;
  // The same, taking the request: a body without placeholders goes out as it came, not
  // copied.
  base::Result<Result> Execute(const base::Context& ctx, domain::apiclient::Request&& request,
                               const std::vector<domain::apiclient::Variable>& variables,
                               std::shared_ptr<platform::capture::Spool> spool) const;

  Executor WithBodyLimit(int64_t max_body) const;
  // Trusts the authorities of a PEM file besides the system's. For tests only: the program
  // never exposes it.
  Executor WithTestAuthority(std::string ca_file) const;

  const std::string& user_agent() const { return user_agent_; }
  int64_t max_body() const { return max_body_; }

 private:
  // Sends `built`, made from the normal request `r`.
  Result Send(const base::Context& ctx, const domain::apiclient::Request& r, Built built,
              std::shared_ptr<platform::capture::Spool> spool) const;

  std::string user_agent_;
  int64_t max_body_;
  Clock now_;
  std::string ca_file_;
};

}  // namespace vantrell::requester
