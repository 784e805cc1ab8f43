#include "internal/base/query.h"

#include "internal/base/format.h"

namespace vantrell::base {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Result<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%') {
      const int hi = i + 2 < s.size() ? HexValue(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return Fail(Errorf("неверная %-последовательность {}", Quote(s.substr(i, 3))));
      }
      out.push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

ParsedQuery ParseQuery(std::string_view query) {
  ParsedQuery out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    if (piece.empty()) continue;
    if (piece.find(';') != std::string_view::npos) {
      if (!out.error) out.error = Errorf("в строке запроса недопустима «;»: {}", Quote(piece));
      continue;
    }
    size_t eq = piece.find('=');
    Result<std::string> key = QueryUnescape(piece.substr(0, eq));
    Result<std::string> value = eq == std::string_view::npos ? Result<std::string>("")
                                                             : QueryUnescape(piece.substr(eq + 1));
    if (!key || !value) {
      if (!out.error) out.error = !key ? key.error() : value.error();
      continue;
    }
    out.values[std::move(*key)].push_back(std::move(*value));
  }
  return out;
}

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [name, list] : values) {
    const std::string escaped = QueryEscape(name);
    for (const std::string& v : list) {
      if (!out.empty()) out.push_back('&');
      out += escaped;
      out.push_back('=');
      out += QueryEscape(v);
    }
  }
  return out;
}

}  // namespace vantrell::base
