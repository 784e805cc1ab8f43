// The breakpoint controller: towards the proxy the pause hook, which registers a paused
// exchange, tells the listeners and answers once the user decides, the pause is released,
// its time-out passes or the client goes away; towards the front end the decisions, the list
// of pending pauses and the open workspace's rule set.
//
// At most 32 pauses wait at once; a further exchange goes on unchanged without waiting. No
// thread waits per pause: one timer thread ends the pauses whose time-out passed, and a
// client leaving ends its pause through the hook's context.
#pragma once

#include <chrono>
#include <memory>

#include "internal/app/controllers.h"
#include "internal/app/pauses.h"
#include "internal/proxy/server.h"

namespace vantrell::app {

class Runtime;

inline constexpr size_t kMaxPendingPauses = 32;

struct BreakpointOptions {
  std::chrono::milliseconds timeout{600'000};  // how long a pause waits for a decision
};

std::unique_ptr<BreakpointController> NewBreakpointController(Runtime& runtime,
                                                              BreakpointOptions options = {});

// The decision the proxy applies for a user's decision on `paused`.
proxy::Decision ToProxyDecision(const proxy::Paused& paused, const PauseDecision& decision);
// Header pairs sorted by name in byte order, values in their order.
std::vector<HeaderPair> ToPairs(const domain::traffic::Header& headers);
// A header map under canonical names; pairs without a name are skipped.
domain::traffic::Header FromPairs(const std::vector<HeaderPair>& pairs);

}  // namespace vantrell::app
