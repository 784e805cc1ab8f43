#include "internal/requester/redirect.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/requester/build.h"

namespace vantrell::requester {
namespace {

// Whether `host` is `original` or one of its subdomains (names compared ignoring case).
bool SameSite(std::string_view host, std::string_view original) {
  std::string h = base::ToLower(host);
  std::string o = base::ToLower(original);
  return h == o || (h.size() > o.size() && h.ends_with(o) && h[h.size() - o.size() - 1] == '.');
}

}  // namespace

base::Result<base::Target> ResolveLocation(const base::Target& from, std::string_view location) {
  std::string absolute;
  if (location.find("://") != std::string_view::npos) {
    absolute = std::string(location);
  } else if (location.starts_with("//")) {
    absolute = from.scheme + ":" + std::string(location);
  } else if (location.starts_with("/")) {
    absolute = from.scheme + "://" + from.host + std::string(location);
  } else {
    std::string path = from.EscapedPath();
    if (location.starts_with("?") || location.starts_with("#")) {
      absolute = from.scheme + "://" + from.host + (path.empty() ? "/" : path);
    } else {
      size_t slash = path.rfind('/');
      absolute = from.scheme + "://" + from.host +
                 (slash == std::string::npos ? "/" : path.substr(0, slash + 1));
    }
    absolute += location;
  }
  auto parsed = base::ParseUrl(absolute);
  if (!parsed) {
    return base::Fail(
        base::Wrap(fmt::format("адрес {} записан неверно", base::Quote(location)), parsed.error()));
  }
  VT_RETURN_IF_ERROR(CheckTarget(*parsed, location));
  parsed->fragment.clear();
  return std::move(*parsed);
}

NextHop FollowRedirect(int status, const base::Target& original, const base::Target& /*from*/,
                       const base::Target& to, bool relative, const NextHop& current,
                       const domain::traffic::Header& original_headers,
                       const std::vector<std::string>& sensitive) {
  NextHop next;
  next.url = to;
  next.method = current.method;
  next.body = current.body;
  next.headers = original_headers;
  if (status == 301 || status == 302 || status == 303) {
    if (next.method != "GET" && next.method != "HEAD") {
      next.method = "GET";
      next.body = {};
      // A GET without a body has no body type either.
      next.headers.erase("Content-Type");
    }
  }
  if (!SameSite(to.Hostname(), original.Hostname())) {
    for (const std::string& name : sensitive) next.headers.erase(name);
  }
  if (!relative) next.headers.erase("Host");
  // As curl does, no Referer is made up for the next hop: the user's own, if any, goes along.
  return next;
}

}  // namespace vantrell::requester
