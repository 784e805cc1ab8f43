// Mock answers inside the proxy: the best enabled mock rule of the open, trusted workspace
// becomes a canned answer for an intercepted request. Runs on the proxy's I/O threads, so
// it touches no file: the rules come from the session's cache and the body file is opened
// only when the proxy sends the answer.
#pragma once

#include <optional>
#include <string_view>

#include "internal/app/session.h"
#include "internal/proxy/server.h"

namespace vantrell::app {

// The answer for a request of the open session, or nothing (no workspace, an untrusted
// one, no matching rule).
std::optional<proxy::Stub> Respond(const Sessions& sessions, std::string_view method,
                                   std::string_view host, std::string_view path);

// The stub for a rule: its status, ResponseHeaders, delay and an opener of its body file.
proxy::Stub StubFor(const domain::mocks::Rule& rule);

// The proxy's respond hook over `sessions`, which must outlive the proxy.
proxy::Responder MockResponder(const Sessions& sessions);

}  // namespace vantrell::app
