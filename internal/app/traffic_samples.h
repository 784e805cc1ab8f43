// Turning captured traffic into material for new requests and mocks: the stored exchange
// that stands for one endpoint of the traffic tree, the name such a draft gets, the pieces
// of a captured path, and whether a path lies inside a traffic branch. The API client's
// imports and the mock drafts share these, so both read captured traffic the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/domain/traffic/repository.h"

namespace vantrell::app {

// A request or mock name drafted from traffic is cut to this many code points.
inline constexpr size_t kMaxDraftName = 120;
// SampleFor looks at this many of the newest listed exchanges first, then goes on to older
// ones in pages of kSamplePage until kSampleLookLimit exchanges were looked at.
inline constexpr int kSampleFirstPage = 50;
inline constexpr int kSamplePage = 1000;
inline constexpr int kSampleLookLimit = 10000;

// A captured path cut at its first "?".
struct PathAndQuery {
  std::string path;   // "/" when the part before "?" is empty
  std::string query;  // the raw query without "?"; empty when there is none
  friend bool operator==(const PathAndQuery&, const PathAndQuery&) = default;
};

// The newest stored proxy exchange with the endpoint's method and host whose path without
// query is exactly the endpoint's path. The repository's prefix match ignores case, so a
// busy longer path ("/api/...") can fill the first pages: older pages are looked at too,
// up to kSampleLookLimit exchanges. When none matches, a made-up detail with the scheme
// "https", the endpoint's method, host and path and nothing else (no response). List and
// read failures are returned.
base::Result<domain::traffic::Detail> SampleFor(const base::Context& ctx,
                                                domain::traffic::Repository& exchanges,
                                                const domain::traffic::Endpoint& endpoint);

// "METHOD last-segment", or "METHOD /" for a path without segments; at most kMaxDraftName
// code points.
std::string RequestName(std::string_view method, std::string_view path);

// The non-empty segments of the path before its first "?".
std::vector<std::string> PathSegments(std::string_view path);

PathAndQuery SplitQuery(std::string_view path);

// Whether a captured path (its query is ignored) lies inside the branch `prefix`: it equals
// the prefix without trailing "/", or begins with it followed by "/", compared exactly. The
// empty prefix and "/" hold every path. The repository's own prefix match ignores case and
// segment boundaries, so its rows are narrowed with this.
bool InBranch(std::string_view path, std::string_view prefix);

}  // namespace vantrell::app
