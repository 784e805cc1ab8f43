#include "internal/base/url.h"

#include <fmt/format.h>

#include <array>

#include "internal/base/format.h"
#include "internal/base/hostname.h"

namespace vantrell::base {
namespace {

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether a byte of a path must be written as %XX.
bool PathNeedsEscape(unsigned char c) {
  if (IsAlnum(c)) return false;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return false;
    default:
      return true;
  }
}

// Whether a byte of a raw path can be sent as it is.
bool RawPathByte(unsigned char c) {
  if (IsSubDelim(c)) return true;
  switch (c) {
    case ':':
    case '@':
    case '[':
    case ']':
    // Braces go out as written, as brackets do: curl and browsers send them raw, and a
    // server's route may name them ("/items/{draft}").
    case '{':
    case '}':
    case '%':
      return true;
    default:
      return !PathNeedsEscape(c);
  }
}

// RawPathByte of every byte: a path is checked at least once per forwarded request.
const std::array<bool, 256> kRawPathBytes = [] {
  std::array<bool, 256> t{};
  for (size_t c = 0; c < t.size(); ++c) t[c] = RawPathByte(static_cast<unsigned char>(c));
  return t;
}();

// Whether a raw path can be sent as it is.
bool ValidEncodedPath(std::string_view raw) {
  for (unsigned char c : raw) {
    if (!kRawPathBytes[c]) return false;
  }
  return true;
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    int hi = i + 1 < s.size() ? Unhex(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? Unhex(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      return Fail(Errorf("недопустимая escape-последовательность {}", Quote(s.substr(i, 3))));
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

bool HasControlByte(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool ValidPort(std::string_view port) {
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Status CheckUrlHost(std::string_view host) {
  std::string_view rest = host;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      return Fail(Errorf("в адресе узла {} нет закрывающей скобки", Quote(host)));
    }
    for (char c : rest.substr(1, close - 1)) {
      unsigned char u = static_cast<unsigned char>(c);
      if (!(IsAlnum(u) || c == ':' || c == '.' || c == '%' || c == '-' || c == '_')) {
        return Fail(Errorf("недопустимый адрес узла {}", Quote(host)));
      }
    }
    rest.remove_prefix(close + 1);
    if (rest.empty()) return Ok();
    if (rest.front() != ':' || !ValidPort(rest.substr(1))) {
      return Fail(Errorf("недопустимый порт в {}", Quote(host)));
    }
    return Ok();
  }
  size_t colon = rest.rfind(':');
  if (colon != std::string_view::npos) {
    if (!ValidPort(rest.substr(colon + 1))) {
      return Fail(Errorf("недопустимый порт в {}", Quote(host)));
    }
    rest = rest.substr(0, colon);
  }
  for (unsigned char c : rest) {
    if (!IsHostNameByte(c)) {
      return Fail(Errorf("недопустимый символ в имени узла {}", Quote(host)));
    }
  }
  return Ok();
}

namespace {

// Moves what follows the first "?" into the target's raw query; returns what comes before.
std::string_view CutQuery(std::string_view rest, Target& t) {
  size_t q = rest.find('?');
  if (q == std::string_view::npos) return rest;
  t.raw_query = std::string(rest.substr(q + 1));
  return rest.substr(0, q);
}

// Splits "scheme:rest"; false when the text does not begin with a scheme.
bool SplitScheme(std::string_view text, std::string* scheme, std::string_view* rest) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) continue;
    if (c == ':' && i > 0) {
      scheme->clear();
      for (char s : text.substr(0, i)) {
        scheme->push_back(s >= 'A' && s <= 'Z' ? static_cast<char>(s - 'A' + 'a') : s);
      }
      *rest = text.substr(i + 1);
      return true;
    }
    return false;
  }
  return false;
}

Status SetPath(Target& t, std::string_view raw) {
  VT_ASSIGN_OR_RETURN(t.path, Unescape(raw));
  t.raw_path = std::string(raw);
  return Ok();
}

// Fills the host and path of `t` from "//authority/path".
Status ParseAuthorityForm(std::string_view rest, Target& t) {
  if (rest.substr(0, 2) != "//") {
    return Fail(Errorf("в адресе нет узла"));
  }
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  VT_RETURN_IF_ERROR(CheckUrlHost(authority));
  t.host = std::string(authority);
  return SetPath(t, path);
}

}  // namespace

std::string Target::EscapedPath() const {
  if (!raw_path.empty() && ValidEncodedPath(raw_path)) return raw_path;
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (PathNeedsEscape(c)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string Target::Hostname() const { return HostnameOf(host); }

std::string Target::Port() const {
  std::string h, p;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close != std::string::npos && close + 1 < host.size() && host[close + 1] == ':') {
      return host.substr(close + 2);
    }
    return "";
  }
  size_t colon = host.rfind(':');
  return colon == std::string::npos ? "" : host.substr(colon + 1);
}

std::string Target::RequestUri() const {
  std::string out = EscapedPath();
  if (out.empty()) out = "/";
  if (!raw_query.empty()) {
    out.push_back('?');
    out += raw_query;
  }
  return out;
}

std::string Target::String() const {
  std::string out = scheme;
  out += "://";
  out += host;
  std::string p = EscapedPath();
  if (!p.empty() && p.front() != '/') out.push_back('/');
  out += p;
  if (!raw_query.empty()) {
    out.push_back('?');
    out += raw_query;
  }
  if (!fragment.empty()) {
    out.push_back('#');
    out += fragment;
  }
  return out;
}

Result<Target> ParseAbsoluteTarget(std::string_view text) {
  if (HasControlByte(text)) return Fail(Errorf("недопустимый символ в адресе"));
  Target t;
  std::string_view rest;
  if (!SplitScheme(text, &t.scheme, &rest)) {
    return Fail(Errorf("в адресе нет схемы"));
  }
  rest = CutQuery(rest, t);
  VT_RETURN_IF_ERROR(ParseAuthorityForm(rest, t));
  return t;
}

Result<Target> ParseOriginTarget(std::string_view text) {
  if (HasControlByte(text)) return Fail(Errorf("недопустимый символ в адресе"));
  Target t;
  std::string_view rest = text;
  rest = CutQuery(rest, t);
  VT_RETURN_IF_ERROR(SetPath(t, rest));
  return t;
}

namespace {

// The lenient reading of a typed or edited URL; the fragment is cut off and kept.
Result<Target> ParseLenient(std::string_view text) {
  if (HasControlByte(text)) return Fail(Errorf("недопустимый символ в адресе"));
  std::string fragment;
  if (size_t hash = text.find('#'); hash != std::string_view::npos) {
    fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  Target t;
  std::string_view rest;
  if (!SplitScheme(text, &t.scheme, &rest)) {
    return Fail(Errorf("в адресе нет схемы"));
  }
  rest = CutQuery(rest, t);
  VT_RETURN_IF_ERROR(ParseAuthorityForm(rest, t));
  // The query travels as it is; make sure no blank can split the request line.
  std::string query;
  for (unsigned char c : t.raw_query) {
    if (c == ' ' || c >= 0x80 || c == '"' || c == '<' || c == '>' || c == '`' || c == '\\' ||
        c == '^' || c == '{' || c == '}' || c == '|') {
      query += fmt::format("%{:02X}", c);
    } else {
      query.push_back(static_cast<char>(c));
    }
  }
  t.raw_query = std::move(query);
  t.fragment = std::move(fragment);
  return t;
}

}  // namespace

Result<Target> ParseEditedUrl(std::string_view text) {
  VT_ASSIGN_OR_RETURN(Target t, ParseLenient(text));
  if (t.Hostname().empty()) return Fail(Errorf("в адресе нет узла"));
  t.fragment.clear();
  return t;
}

Result<Target> ParseUrl(std::string_view text) { return ParseLenient(text); }

std::string HostnameOf(std::string_view hostport) {
  if (!hostport.empty() && hostport.front() == '[') {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return std::string(hostport.substr(1));
    return std::string(hostport.substr(1, close - 1));
  }
  size_t colon = hostport.rfind(':');
  if (colon != std::string_view::npos && ValidPort(hostport.substr(colon + 1)) &&
      hostport.find(':') == colon) {
    return std::string(hostport.substr(0, colon));
  }
  return std::string(hostport);
}

}  // namespace vantrell::base
