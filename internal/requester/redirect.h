// The next hop of a followed redirect: its target resolved against the hop that answered,
// its method and body by the status, and the headers that may go along.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/url.h"
#include "internal/domain/traffic/exchange.h"

namespace vantrell::requester {

inline bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// `location` resolved against `from`: absolute, scheme-relative ("//host/p"), absolute-path
// or relative-path. The target must be http or https with a host (the texts of typed
// addresses).
base::Result<base::Target> ResolveLocation(const base::Target& from, std::string_view location);

struct NextHop {
  base::Target url;
  std::string method;
  std::string_view body;  // the request's bytes, which its exchange record holds
  domain::traffic::Header headers;
};

// The hop after `status` from `from` to `to`. 301, 302 and 303 turn any method but GET and
// HEAD into a GET without body or Content-Type; 307 and 308 repeat both. Credentials
// (`sensitive` names among them) stay with the original host and its subdomains; a Host
// override stays only for a relative target; no Referer is added, the user's one stays.
NextHop FollowRedirect(int status, const base::Target& original, const base::Target& from,
                       const base::Target& to, bool relative, const NextHop& current,
                       const domain::traffic::Header& original_headers,
                       const std::vector<std::string>& sensitive);

}  // namespace vantrell::requester
