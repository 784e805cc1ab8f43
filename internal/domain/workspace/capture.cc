#include "internal/domain/workspace/capture.h"

#include <arpa/inet.h>

#include <optional>
#include <unordered_set>

#include "internal/base/idna.h"
#include "internal/base/text.h"

namespace vantrell::domain::workspace {
namespace {

base::Error InvalidPattern(std::string_view given) {
  return base::Errorf(
      "«{}» не похож на узел: укажите домен вроде api.example.com или маску *.example.com",
      base::TrimSpace(given));
}

bool IsIP(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  std::string z(s);
  unsigned char buf[16];
  return inet_pton(AF_INET, z.c_str(), buf) == 1 || inet_pton(AF_INET6, z.c_str(), buf) == 1;
}

// Splits "host:port" or "[host]:port" and gives the host; nothing when the text is not of
// that form (no colon, several colons outside brackets, a bracket out of place).
std::optional<std::string_view> SplitHostPort(std::string_view hp) {
  size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  size_t j = 0;
  size_t k = 0;
  if (!hp.empty() && hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos || end + 1 != colon) return std::nullopt;
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (hp.substr(j).find('[') != std::string_view::npos) return std::nullopt;
  if (hp.substr(k).find(']') != std::string_view::npos) return std::nullopt;
  return host;
}

// Trimmed, lower-cased, port dropped, brackets stripped, one final dot removed.
std::string NormalizeHost(std::string_view text) {
  std::string s = base::ToLower(base::TrimSpace(text));
  if (auto host = SplitHostPort(s)) s = std::string(*host);
  size_t b = 0;
  size_t e = s.size();
  while (b < e && (s[b] == '[' || s[b] == ']')) ++b;
  while (e > b && (s[e - 1] == '[' || s[e - 1] == ']')) --e;
  s = s.substr(b, e - b);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

bool ValidLabel(std::string_view label) {
  if (label.empty() || label.front() == '-' || label.back() == '-') return false;
  for (size_t i = 0; i < label.size();) {
    char32_t r;
    i += base::DecodeRune(label, i, &r);
    if (r != '-' && !base::IsLetter(r) && !base::IsDigit(r)) return false;
  }
  return true;
}

bool ValidHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (IsIP(host)) return true;
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    if (!ValidLabel(host.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool ValidOptionalPort(std::string_view colon_port) {
  if (colon_port.empty()) return true;
  if (colon_port[0] != ':') return false;
  for (char c : colon_port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The host part (with its port, if any) of an absolute URL, with the URL parser's checks on
// it: a valid scheme, no control characters, a closed bracket, a numeric port, and percent
// escapes only for bytes outside ASCII. Nothing for a text that does not parse or has no host.
std::optional<std::string> UrlHost(std::string_view url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos || url.substr(colon, 3) != "://") {
    return std::nullopt;
  }
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(i > 0 && other)) return std::nullopt;
  }
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos || !ValidOptionalPort(host.substr(close + 1))) {
      return std::nullopt;
    }
  } else if (size_t c = host.rfind(':'); c != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(c))) return std::nullopt;
  }
  std::string out;
  for (size_t i = 0; i < host.size(); ++i) {
    if (host[i] != '%') {
      out += host[i];
      continue;
    }
    if (i + 2 >= host.size()) return std::nullopt;
    int hi = Unhex(host[i + 1]);
    int lo = Unhex(host[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Escapes of ASCII bytes are refused in a host, except "%25" itself.
    if (hi < 8 && host.substr(i, 3) != "%25") return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// A host or pattern in the form names are compared in: the ASCII form of a name in native
// script ("*.пример.test" as "*.xn--e1afmkfd.test"), any other unchanged.
std::string Comparable(std::string_view name) {
  if (base::IsAscii(name)) return std::string(name);
  const bool wildcard = name.starts_with("*.");
  std::optional<std::string> ascii = base::HostToAscii(wildcard ? name.substr(2) : name);
  if (!ascii) return std::string(name);
  return wildcard ? "*." + *ascii : *ascii;
}

// `pattern` and `host` in their comparable forms.
bool MatchPattern(std::string_view pattern, std::string_view host) {
  if (pattern.starts_with("*.")) {
    std::string_view name = pattern.substr(2);
    if (host == name) return true;
    return host.size() > name.size() && host.ends_with(name) &&
           host[host.size() - name.size() - 1] == '.';
  }
  return pattern == host;
}

}  // namespace

base::Result<std::string> NormalizeHostPattern(std::string_view text) {
  std::string s = base::ToLower(base::TrimSpace(text));
  if (s.find("://") != std::string::npos) {
    std::optional<std::string> host = UrlHost(s);
    if (!host) return base::Fail(InvalidPattern(text));
    s = std::move(*host);
  }
  s = s.substr(0, s.find_first_of("/?#"));
  bool wildcard = s.starts_with("*.");
  if (wildcard) s = s.substr(2);
  std::string host = NormalizeHost(s);
  if (!ValidHost(host)) return base::Fail(InvalidPattern(text));
  // A name in native script is kept as typed; it must have the ASCII form it is matched in.
  if (!base::IsAscii(host) && !base::HostToAscii(host)) return base::Fail(InvalidPattern(text));
  if (!wildcard) return host;
  if (IsIP(host)) return base::Fail(InvalidPattern(text));
  return "*." + host;
}

base::Result<CaptureRules> CaptureRules::Normalize() const {
  CaptureRules out;
  out.mode = mode.empty() ? std::string(kCaptureAll) : mode;
  if (out.mode != kCaptureAll && out.mode != kCaptureInclude && out.mode != kCaptureExclude) {
    return base::Fail(ErrCaptureMode);
  }
  std::unordered_set<std::string> seen;
  for (const std::string& pattern : hosts) {
    if (base::TrimSpace(pattern).empty()) continue;
    VT_ASSIGN_OR_RETURN(std::string normal, NormalizeHostPattern(pattern));
    if (seen.insert(normal).second) out.hosts.push_back(std::move(normal));
  }
  if (out.hosts.size() > kMaxCaptureHosts) return base::Fail(ErrCaptureTooMany);
  if (out.mode == kCaptureInclude && out.hosts.empty()) {
    return base::Fail(ErrCaptureIncludeEmpty);
  }
  return out;
}

bool CaptureRules::Intercepts(std::string_view host) const {
  auto matches = [&] {
    std::string h = Comparable(NormalizeHost(host));
    if (h.empty()) return false;
    for (const std::string& p : hosts) {
      if (base::IsAscii(p) ? MatchPattern(p, h) : MatchPattern(Comparable(p), h)) return true;
    }
    return false;
  };
  if (mode == kCaptureInclude) return matches();
  if (mode == kCaptureExclude) return !matches();
  return true;
}

}  // namespace vantrell::domain::workspace
