#include "internal/platform/updater/transport.h"

#include <arpa/inet.h>

#include <boost/url/parse.hpp>
#include <cstring>

#include "internal/base/text.h"

namespace vantrell::platform::updater {
namespace urls = boost::urls;

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  std::string text(host);
  unsigned char v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, text.c_str(), v6) != 1) return false;
  static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(v6, kLoopback, 16) == 0) return true;
  return std::memcmp(v6, kMapped, 12) == 0 && v6[12] == 127;
}

base::Status CheckTransport(urls::url_view u) {
  std::string scheme = base::AsciiLower(u.scheme());
  if (scheme == "https") return base::Ok();
  if (scheme == "http" && u.has_authority() && IsLoopbackHost(u.host_address())) {
    return base::Ok();
  }
  return base::Fail(ErrInsecureURL);
}

base::Status CheckTransportText(std::string_view url) {
  auto parsed = urls::parse_uri(url);
  if (!parsed) return base::Fail(ErrInsecureURL);
  return CheckTransport(*parsed);
}

base::Result<urls::url> ParseReference(std::string_view text) {
  auto parsed = urls::parse_uri_reference(text);
  if (!parsed) return base::Fail(parsed.error().message());
  return urls::url(*parsed);
}

base::Result<urls::url> Resolve(urls::url_view base, urls::url_view ref) {
  urls::url out;
  auto r = urls::resolve(base, ref, out);
  if (!r) return base::Fail(r.error().message());
  if (out.has_scheme()) out.set_scheme(base::AsciiLower(out.scheme()));
  return out;
}

}  // namespace vantrell::platform::updater
