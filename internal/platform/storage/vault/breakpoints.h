// The breakpoint rule file: one rule set {"enabled", "rules"} as JSON. It lives in the
// machine-local state folder of a workspace; older versions kept it in the service folder.
#pragma once

#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/domain/mocks/breakpoint.h"

namespace vantrell::platform::storage::vault {

// Reads one rule file into `out`, which always holds a usable set afterwards: the defaults
// (on, no rules) on any failure, a missing file included (its not-found error is returned),
// else the master switch as read and the rules that normalise to a valid rule with an
// identifier, in file order. Dropped rules are not reported.
base::Status ReadBreakpointsFile(std::string_view path, domain::mocks::Breakpoints* out);

// The file's JSON form; "rules" is an empty list when there are none.
base::json::Value EncodeBreakpoints(const domain::mocks::Breakpoints& set);

}  // namespace vantrell::platform::storage::vault
