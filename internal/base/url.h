// URLs and request targets read leniently. Boost.URL is strict RFC 3986 while clients, edited
// URLs and typed addresses are not (a space in a path, a raw non-ASCII byte), so they are split
// here and escaped the way they are written on the wire. The refusals are the tail of a
// sentence such as "адрес %q записан неверно: ...".
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vantrell::base {

struct Target {
  std::string scheme;     // lower case; empty for an origin-form target
  std::string host;       // the authority without user information: host[:port], case kept
  std::string path;       // decoded
  std::string raw_path;   // as received
  std::string raw_query;  // without "?"
  std::string fragment;   // without "#"; only ParseUrl keeps it

  // The raw path when it is a valid encoding of the decoded path, else the decoded path
  // escaped again (bytes outside the allowed set as %XX).
  std::string EscapedPath() const;
  // The host without port and without the brackets of an IPv6 address.
  std::string Hostname() const;
  // The port of the host ("" when none).
  std::string Port() const;
  // The origin-form request target: the escaped path ("/" when empty), then "?" and the raw
  // query when it is not empty.
  std::string RequestUri() const;
  // scheme://host, the escaped path, "?" with the raw query when it is not empty and "#" with
  // the fragment when there is one.
  std::string String() const;
};

// An absolute-form request target ("http://host:port/path?query"). Fails on control bytes,
// a missing "//authority", a bad port, bytes not allowed in a host and bad %-escapes.
Result<Target> ParseAbsoluteTarget(std::string_view text);
// An origin-form target ("/path?query").
Result<Target> ParseOriginTarget(std::string_view text);
// An edited URL: lenient about blanks and raw bytes in the path, drops a fragment; needs a
// scheme and a host.
Result<Target> ParseEditedUrl(std::string_view text);
// A typed address with a scheme: as lenient as an edited URL, but the fragment is kept and an
// empty host is accepted (the caller words that refusal itself).
Result<Target> ParseUrl(std::string_view text);

// The checks of the host[:port] of an absolute URL: brackets, port digits, host bytes.
Status CheckUrlHost(std::string_view host);

// The host part of "host[:port]" without brackets, like a URL's host name.
std::string HostnameOf(std::string_view hostport);

}  // namespace vantrell::base
