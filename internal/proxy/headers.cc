#include "internal/proxy/headers.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>

#include "internal/base/text.h"

namespace vantrell::proxy {

bool IsSafeHeaderValue(std::string_view v) {
  for (char c : v) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

bool IsHopByHop(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kNames = {"Connection",
                                                             "Proxy-Connection",
                                                             "Keep-Alive",
                                                             "Proxy-Authenticate",
                                                             "Proxy-Authorization",
                                                             "Te",
                                                             "Trailer",
                                                             "Transfer-Encoding",
                                                             "Upgrade"};
  for (std::string_view n : kNames) {
    if (base::AsciiEqualFold(name, n)) return true;
  }
  return false;
}

void ForwardHeaders(domain::traffic::Header& dst, const domain::traffic::Header& src) {
  for (const auto& [name, values] : src) {
    if (IsHopByHop(name)) continue;
    auto& out = dst[CanonicalHeaderName(name)];
    out.insert(out.end(), values.begin(), values.end());
  }
}

bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (base::AsciiEqualFold(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::string PlainTextReply(int status, std::string_view text, std::string_view extra_lines,
                           bool head_only, int http_minor) {
  std::string out = fmt::format(
      "HTTP/1.{} {} {}\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "X-Content-Type-Options: nosniff\r\n{}Content-Length: {}\r\n\r\n",
      http_minor, status, ReasonPhrase(status), extra_lines, text.size() + 1);
  if (!head_only) {
    out.append(text);
    out.push_back('\n');
  }
  return out;
}

std::string_view FirstValue(const domain::traffic::Header& h, std::string_view name) {
  // Names of ASCII bytes alone fold to each other only at the same length, which spares
  // the full folding most names of another length.
  const bool ascii_name = base::IsAscii(name);
  std::string_view folded;
  bool found = false;
  for (const auto& [key, values] : h) {
    if (values.empty()) continue;
    if (key == name) return values.front();
    if (found || (ascii_name && key.size() != name.size() && base::IsAscii(key))) continue;
    if (base::EqualFold(key, name)) {
      folded = values.front();
      found = true;
    }
  }
  return folded;
}

void EraseHeader(domain::traffic::Header& h, std::string_view name) {
  for (auto it = h.begin(); it != h.end();) {
    it = base::AsciiEqualFold(it->first, name) ? h.erase(it) : std::next(it);
  }
}

int64_t DeclaredLength(const domain::traffic::Header& h) {
  auto t = base::TrimSpace(FirstValue(h, "Content-Length"));
  int64_t n = -1;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size() || n < 0) return -1;
  return n;
}

}  // namespace vantrell::proxy
