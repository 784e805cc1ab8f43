// The transport rule of the updater and the URL handling around it (Boost.URL, RFC 3986):
// https always; http only to a loopback host, told from the address text alone (nothing is
// resolved): the exact name "localhost", or an IP literal in 127.0.0.0/8, ::1, or an IPv4
// loopback address written as an IPv4-mapped IPv6 address.
#pragma once

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vantrell::platform::updater {

inline const base::Error ErrInsecureURL =
    base::Error::Sentinel("обновления загружаются только по HTTPS");

// True for "localhost" and loopback IP literals (without brackets, no zone). "LOCALHOST" and
// "localhost." are not loopback.
bool IsLoopbackHost(std::string_view host);

// ErrInsecureURL unless the address may carry updates.
base::Status CheckTransport(boost::urls::url_view u);
// The same for an address text; an address that does not parse is insecure too.
base::Status CheckTransportText(std::string_view url);

// A URL reference (absolute or relative) parsed; the error is Boost.URL's text.
base::Result<boost::urls::url> ParseReference(std::string_view text);
// `ref` resolved against the absolute `base` (RFC 3986 section 5.2, dot segments removed),
// with the scheme in lower case.
base::Result<boost::urls::url> Resolve(boost::urls::url_view base, boost::urls::url_view ref);

}  // namespace vantrell::platform::updater
