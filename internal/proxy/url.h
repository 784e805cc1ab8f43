// Request targets as the proxy reads them: the lenient parser of base, with the record form of
// the traffic store and the CONNECT authority rule of the proxy.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/url.h"
#include "internal/domain/traffic/exchange.h"

namespace vantrell::proxy {

struct Target : base::Target {
  Target() = default;
  Target(base::Target t) : base::Target(std::move(t)) {}  // NOLINT: a widening conversion
  domain::traffic::Url ToRecord() const;
};

inline base::Result<Target> ParseAbsoluteTarget(std::string_view text) {
  return base::ParseAbsoluteTarget(text);
}
inline base::Result<Target> ParseOriginTarget(std::string_view text) {
  return base::ParseOriginTarget(text);
}
inline base::Result<Target> ParseEditedUrl(std::string_view text) {
  return base::ParseEditedUrl(text);
}
using base::HostnameOf;

// The authority of a CONNECT request: host[:port] with the bytes and port of an absolute-form
// host, and a name (not an IP literal) within the DNS limits: 253 bytes, less one final ".",
// in labels of 1 to 63 bytes. The error is a sentence for the client.
base::Status CheckConnectAuthority(std::string_view authority);

// What the first bytes of an intercepted tunnel are: not enough to tell yet, a TLS handshake
// record, an HTTP/1.1 request line (a method token and a space), or something else.
enum class TunnelStart { kUnknown, kTls, kHttp, kOther };
TunnelStart ClassifyTunnelStart(std::string_view first);

}  // namespace vantrell::proxy
