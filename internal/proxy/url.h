// Request targets and URLs as the proxy reads them. Boost.URL is strict RFC 3986 while
// clients and edited URLs are lenient (a space in a path, a raw non-ASCII byte), so targets
// are split here and escaped the way they are written upstream.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/domain/traffic/exchange.h"

namespace vantrell::proxy {

struct Target {
  std::string scheme;     // lower case; empty for an origin-form target
  std::string host;       // the authority without user information: host[:port], case kept
  std::string path;       // decoded
  std::string raw_path;   // as received
  std::string raw_query;  // without "?"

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
  // scheme://host, the escaped path and "?" with the raw query when it is not empty.
  std::string String() const;
  domain::traffic::Url ToRecord() const;
};

// An absolute-form request target ("http://host:port/path?query"). Fails on control bytes,
// a missing "//authority", a bad port, bytes not allowed in a host and bad %-escapes.
base::Result<Target> ParseAbsoluteTarget(std::string_view text);
// An origin-form target ("/path?query").
base::Result<Target> ParseOriginTarget(std::string_view text);
// An edited URL: lenient about blanks and raw bytes in the path, drops a fragment; needs a
// scheme and a host.
base::Result<Target> ParseEditedUrl(std::string_view text);

// The authority of a CONNECT request: host[:port] with the bytes and port of an absolute-form
// host, and a name (not an IP literal) within the DNS limits: 253 bytes, less one final ".",
// in labels of 1 to 63 bytes. The error is a sentence for the client.
base::Status CheckConnectAuthority(std::string_view authority);

// The host part of "host[:port]" without brackets, like a URL's host name.
std::string HostnameOf(std::string_view hostport);

}  // namespace vantrell::proxy
