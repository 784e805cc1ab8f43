#include "internal/platform/updater/transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <boost/url/parse.hpp>
#include <cstring>
#include <memory>
#include <optional>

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

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};

// A part of an address as libcurl reads it; nothing when it has none.
std::optional<std::string> CurlPart(CURLU* h, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(h, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// The host as Boost.URL reads it, written as libcurl writes it (IP literals in brackets).
std::string BoostHost(urls::url_view u) {
  std::string host = u.host_address();
  if (u.host_type() == urls::host_type::ipv6 || u.host_type() == urls::host_type::ipvfuture) {
    return "[" + host + "]";
  }
  return host;
}

// The IPv6 address of a bracketed literal, when it is one.
std::optional<std::array<unsigned char, 16>> Ipv6Literal(std::string_view host) {
  if (!host.starts_with('[') || !host.ends_with(']')) return std::nullopt;
  std::string text(host.substr(1, host.size() - 2));
  std::array<unsigned char, 16> out{};
  if (inet_pton(AF_INET6, text.c_str(), out.data()) != 1) return std::nullopt;
  return out;
}

// Both readings name the same host: the same text ignoring case, or the same IPv6 address
// however it is spelled (libcurl writes [0:0:0:0:0:0:0:1] as [::1]).
bool SameHost(std::string_view curl, std::string_view boost) {
  if (base::AsciiEqualFold(curl, boost)) return true;
  auto a = Ipv6Literal(curl), b = Ipv6Literal(boost);
  return a && b && *a == *b;
}

}  // namespace

base::Status CheckTransport(urls::url_view u) { return CheckTransportText(u.buffer()); }

base::Status CheckTransportText(std::string_view url) {
  // libcurl makes the connection, so its reading of the address decides; an address that
  // Boost.URL (which resolves the references) reads otherwise is refused as well.
  auto parsed = urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return base::Fail(ErrInsecureURL);
  std::unique_ptr<CURLU, CurlUrlDeleter> h(curl_url());
  if (!h) return base::Fail(ErrInsecureURL);
  if (curl_url_set(h.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return base::Fail(ErrInsecureURL);
  }
  std::optional<std::string> scheme = CurlPart(h.get(), CURLUPART_SCHEME);
  std::optional<std::string> host = CurlPart(h.get(), CURLUPART_HOST);
  if (!scheme || !host || !SameHost(*host, BoostHost(*parsed)) ||
      base::AsciiLower(*scheme) != base::AsciiLower(parsed->scheme())) {
    return base::Fail(ErrInsecureURL);
  }
  std::string s = base::AsciiLower(*scheme);
  if (s == "https") return base::Ok();
  if (s == "http") {
    std::string_view bare = *host;
    if (bare.starts_with('[') && bare.ends_with(']')) bare = bare.substr(1, bare.size() - 2);
    if (IsLoopbackHost(bare)) return base::Ok();
  }
  return base::Fail(ErrInsecureURL);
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
