#include "internal/proxy/url.h"

#include <fmt/format.h>

#include "internal/base/format.h"
#include "internal/base/hostname.h"
#include "internal/proxy/hostport.h"

namespace vantrell::proxy {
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

// Whether a raw path can be sent as it is.
bool ValidEncodedPath(std::string_view raw) {
  for (unsigned char c : raw) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%':
        continue;
      default:
        if (PathNeedsEscape(c)) return false;
    }
  }
  return true;
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

base::Result<std::string> Unescape(std::string_view s) {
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
      return base::Fail(
          base::Errorf("недопустимая escape-последовательность {}", base::Quote(s.substr(i, 3))));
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

base::Status CheckHost(std::string_view host) {
  std::string_view rest = host;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      return base::Fail(base::Errorf("в адресе узла {} нет закрывающей скобки", base::Quote(host)));
    }
    for (char c : rest.substr(1, close - 1)) {
      unsigned char u = static_cast<unsigned char>(c);
      if (!(IsAlnum(u) || c == ':' || c == '.' || c == '%' || c == '-' || c == '_')) {
        return base::Fail(base::Errorf("недопустимый адрес узла {}", base::Quote(host)));
      }
    }
    rest.remove_prefix(close + 1);
    if (rest.empty()) return base::Ok();
    if (rest.front() != ':' || !ValidPort(rest.substr(1))) {
      return base::Fail(base::Errorf("недопустимый порт в {}", base::Quote(host)));
    }
    return base::Ok();
  }
  size_t colon = rest.rfind(':');
  if (colon != std::string_view::npos) {
    if (!ValidPort(rest.substr(colon + 1))) {
      return base::Fail(base::Errorf("недопустимый порт в {}", base::Quote(host)));
    }
    rest = rest.substr(0, colon);
  }
  for (unsigned char c : rest) {
    if (!base::IsHostNameByte(c)) {
      return base::Fail(base::Errorf("недопустимый символ в имени узла {}", base::Quote(host)));
    }
  }
  return base::Ok();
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

base::Status SetPath(Target& t, std::string_view raw) {
  VT_ASSIGN_OR_RETURN(t.path, Unescape(raw));
  t.raw_path = std::string(raw);
  return base::Ok();
}

base::Result<Target> ParseAuthorityForm(std::string_view rest, Target t) {
  if (rest.substr(0, 2) != "//") {
    return base::Fail(base::Errorf("в адресе нет узла"));
  }
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  VT_RETURN_IF_ERROR(CheckHost(authority));
  t.host = std::string(authority);
  VT_RETURN_IF_ERROR(SetPath(t, path));
  return t;
}

}  // namespace

base::Status CheckConnectAuthority(std::string_view authority) {
  // The longest name, brackets and a port: nothing longer is worth parsing or quoting.
  if (authority.size() > base::kMaxHostNameBytes + 8) {
    return base::Fail(base::Error::New("адрес узла длиннее 253 байт"));
  }
  if (authority.empty() || HostnameOf(authority).empty()) {
    return base::Fail(base::Error::New("в запросе CONNECT не указан узел"));
  }
  VT_RETURN_IF_ERROR(CheckHost(authority));
  std::string_view port =
      authority.substr(authority.rfind(']') == std::string_view::npos ? 0 : authority.rfind(']'));
  if (size_t colon = port.rfind(':'); colon != std::string_view::npos) {
    port.remove_prefix(colon + 1);
    if (port.size() > 5 || (port.size() == 5 && port > "65535")) {
      return base::Fail(base::Errorf("недопустимый порт в {}", base::Quote(authority)));
    }
  }
  if (authority.front() == '[') return base::Ok();
  std::string name = HostnameOf(authority);
  if (ParseIp(name)) return base::Ok();
  return base::CheckHostName(name);
}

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
  return out;
}

domain::traffic::Url Target::ToRecord() const {
  return domain::traffic::Url{scheme, host, EscapedPath(), raw_query};
}

base::Result<Target> ParseAbsoluteTarget(std::string_view text) {
  if (HasControlByte(text)) return base::Fail(base::Errorf("недопустимый символ в адресе"));
  Target t;
  std::string_view rest;
  if (!SplitScheme(text, &t.scheme, &rest)) {
    return base::Fail(base::Errorf("в адресе нет схемы"));
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    t.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  return ParseAuthorityForm(rest, std::move(t));
}

base::Result<Target> ParseOriginTarget(std::string_view text) {
  if (HasControlByte(text)) return base::Fail(base::Errorf("недопустимый символ в адресе"));
  Target t;
  std::string_view rest = text;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    t.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  VT_RETURN_IF_ERROR(SetPath(t, rest));
  return t;
}

base::Result<Target> ParseEditedUrl(std::string_view text) {
  if (HasControlByte(text)) return base::Fail(base::Errorf("недопустимый символ в адресе"));
  if (size_t hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
  Target t;
  std::string_view rest;
  if (!SplitScheme(text, &t.scheme, &rest)) {
    return base::Fail(base::Errorf("в адресе нет схемы"));
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    t.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  VT_ASSIGN_OR_RETURN(t, ParseAuthorityForm(rest, std::move(t)));
  if (t.Hostname().empty()) return base::Fail(base::Errorf("в адресе нет узла"));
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
  return t;
}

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

}  // namespace vantrell::proxy
