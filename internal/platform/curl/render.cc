#include "internal/platform/curl/render.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "internal/base/text.h"
#include "internal/base/url.h"

namespace vantrell::platform::curl {
namespace {

// A captured request's hop-by-hop headers belonged to its connection with the proxy and are
// not repeated; the client's own send carries every header it was given but Content-Length
// (curl counts the body itself), and so does its command.
constexpr std::array<std::string_view, 8> kHopByHopHeaders = {
    "content-length",      "connection",        "keep-alive", "proxy-connection",
    "proxy-authorization", "transfer-encoding", "te",         "upgrade"};

// Whether curl would read the address as a glob ("[1-2]", "{a,b}") without "-g".
bool Globbed(std::string_view url) { return url.find_first_of("[]{}") != std::string_view::npos; }

// Whether the path holds a "." or ".." segment, which curl folds without "--path-as-is".
bool DotSegments(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view rest = url.substr(scheme + 3);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view path = rest.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  for (size_t pos = 0; pos < path.size();) {
    size_t next = path.find('/', pos + 1);
    std::string_view seg = path.substr(
        pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1);
    if (seg == "." || seg == ".." || base::AsciiLower(seg) == "%2e" ||
        base::AsciiLower(seg) == "%2e%2e" || base::AsciiLower(seg) == ".%2e" ||
        base::AsciiLower(seg) == "%2e.") {
      return true;
    }
    if (next == std::string_view::npos) break;
    pos = next;
  }
  return false;
}

// A form field as curl's -F reads it, or --form-string when -F would read more into it (a
// file after "@" or "<", parameters after ";", a quoted text).
std::string FormPart(const Header& field) {
  std::string_view v = field.value;
  bool plain = !v.starts_with('@') && !v.starts_with('<') && !v.starts_with('"') &&
               v.find(';') == std::string_view::npos;
  return (plain ? "-F " : "--form-string ") + ShellQuote(field.name + "=" + field.value);
}

std::string MethodArgument(std::string_view method) {
  for (char c : method) {
    bool plain = c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
    if (!plain) return ShellQuote(method);
  }
  return std::string(method);
}

// Valid UTF-8 with no control byte other than tab, line feed and carriage return.
bool Printable(std::string_view body) {
  for (unsigned char c : body) {
    if (c < 32 && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return base::ValidUtf8(body);
}

// bash's $'…' form, byte by byte.
std::string AnsiQuote(std::string_view body) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "$'";
  out.reserve(body.size() * 4 + 3);
  for (unsigned char c : body) {
    if (c == '\\' || c == '\'') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 32 || c > 126) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('\'');
  return out;
}

// The shortest decimal that reads back as `seconds`, without an exponent: 30, 1.5.
std::string Seconds(double seconds) {
  std::array<char, 400> buf;
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), seconds, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf.data(), end);
}

}  // namespace

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

bool OmittedHeader(std::string_view name, bool client_send) {
  std::string lower = base::AsciiLower(name);
  if (client_send) return lower == "content-length";
  for (std::string_view o : kHopByHopHeaders) {
    if (lower == o) return true;
  }
  return false;
}

std::string Render(const RenderInput& in) {
  std::vector<std::string> parts;
  parts.push_back("curl " + ShellQuote(in.url));
  if (Globbed(in.url)) parts.push_back("-g");
  if (DotSegments(in.url)) parts.push_back("--path-as-is");

  std::string method = base::ToUpper(base::TrimSpace(in.method));
  if (method.empty()) method = "GET";
  const bool form = !in.form.empty();
  // The client sends POST, PUT and PATCH with a body even when it is empty (Content-Length:
  // 0), which curl does only when given data.
  const bool empty_body = in.client_send && in.body.empty() && in.body_file.empty() && !form &&
                          (method == "POST" || method == "PUT" || method == "PATCH");
  bool has_body = form || empty_body || !in.body.empty() || !in.body_file.empty();
  if (method == "HEAD" && !has_body) {
    // "-X HEAD" would make curl wait for a body the server never sends.
    parts.push_back("-I");
  } else if (!(method == "GET" && !has_body) && !(method == "POST" && has_body)) {
    parts.push_back("-X " + MethodArgument(method));
  }

  std::string host;
  if (auto target = base::ParseUrl(in.url)) host = target->host;
  bool compressed = false;
  for (const Header& h : in.headers) {
    if (OmittedHeader(h.name, in.client_send)) continue;
    if (form && base::AsciiEqualFold(h.name, "Content-Type") && h.value == in.form_type) continue;
    if (base::AsciiEqualFold(h.name, "Host") && base::AsciiEqualFold(h.value, host)) continue;
    if (base::AsciiEqualFold(h.name, "Accept-Encoding") && !in.client_send) {
      compressed = true;
      continue;
    }
    // curl drops "Name:" with nothing after the colon; "Name;" sends it empty.
    parts.push_back("-H " + ShellQuote(h.value.empty() ? h.name + ";" : h.name + ": " + h.value));
  }

  // curl gives data a form type of its own; the client sends no type it was not given.
  if (in.client_send && has_body && !form &&
      std::none_of(in.headers.begin(), in.headers.end(),
                   [](const Header& h) { return base::AsciiEqualFold(h.name, "Content-Type"); })) {
    parts.push_back("-H 'Content-Type:'");
  }
  if (form) {
    for (const Header& field : in.form) parts.push_back(FormPart(field));
  } else if (empty_body) {
    parts.push_back("--data-binary ''");
  } else if (!in.body_file.empty()) {
    parts.push_back("--data-binary @" + ShellQuote(in.body_file));
  } else if (!in.body.empty()) {
    if (Printable(in.body)) {
      parts.push_back("--data-raw " + ShellQuote(in.body));
    } else if (in.body.starts_with('@')) {
      // --data-binary would read the file that "@" names instead of sending the bytes.
      parts.push_back("--data-raw " + AnsiQuote(in.body));
    } else {
      parts.push_back("--data-binary " + AnsiQuote(in.body));
    }
  }
  if (in.client_send) {
    // The client asks for gzip itself as long as the request sets no coding or range of its
    // own and wants a body.
    compressed =
        method != "HEAD" && std::none_of(in.headers.begin(), in.headers.end(), [](const Header& h) {
          return base::AsciiEqualFold(h.name, "Accept-Encoding") ||
                 base::AsciiEqualFold(h.name, "Range");
        });
  }
  if (compressed) parts.push_back("--compressed");
  if (in.insecure) parts.push_back("-k");
  if (in.follow_redirects) parts.push_back("-L");
  if (in.seconds > 0 && std::isfinite(in.seconds)) {
    parts.push_back("--max-time " + Seconds(in.seconds));
  }

  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += " \\\n  ";
    out += parts[i];
  }
  return out;
}

std::optional<std::string> ZeroByteWarning(const RenderInput& in) {
  if (!in.body_file.empty() || in.body.find('\0') == std::string::npos) return std::nullopt;
  return "Тело запроса содержит нулевые байты — команда передаёт его только до первого из них.";
}

}  // namespace vantrell::platform::curl
