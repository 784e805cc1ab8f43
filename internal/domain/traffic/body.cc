#include "internal/domain/traffic/body.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "internal/base/text.h"

namespace vantrell::domain::traffic {
namespace {

bool IsTSpecial(char c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=':
      return true;
    default:
      return false;
  }
}

bool IsTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !IsTSpecial(c);
}

// The leading run of token characters of `v`, and the rest.
std::pair<std::string_view, std::string_view> ConsumeToken(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && IsTokenChar(v[i])) ++i;
  return {v.substr(0, i), v.substr(i)};
}

std::string_view TrimLeftSpace(std::string_view v) {
  size_t pos = 0;
  while (pos < v.size()) {
    char32_t r;
    size_t w = base::DecodeRune(v, pos, &r);
    // An invalid byte decodes as U+FFFD, which is not white space.
    if (w == 0 || !base::IsSpace(r)) break;
    pos += w;
  }
  return v.substr(pos);
}

// A type token, optionally "/" and a subtype token, and nothing else.
bool ValidMediaType(std::string_view s) {
  auto [type, rest] = ConsumeToken(s);
  if (type.empty()) return false;
  if (rest.empty()) return true;
  if (rest.front() != '/') return false;
  auto [subtype, rest2] = ConsumeToken(rest.substr(1));
  return !subtype.empty() && rest2.empty();
}

// A token, or a quoted string with backslash escapes of special characters. An empty
// value with an unchanged rest means failure.
std::pair<std::string, std::string_view> ConsumeValue(std::string_view v) {
  if (v.empty()) return {"", v};
  if (v.front() != '"') {
    auto [tok, rest] = ConsumeToken(v);
    return {std::string(tok), rest};
  }
  std::string out;
  for (size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') return {out, v.substr(i + 1)};
    if (c == '\\' && i + 1 < v.size() && IsTSpecial(v[i + 1])) {
      out.push_back(v[i + 1]);
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') return {"", v};
    out.push_back(c);
  }
  return {"", v};  // no closing quote
}

struct Param {
  std::string key;
  std::string value;
  std::string_view rest;
};

// "; name=value" at the start of `v`; an empty key means no parameter there.
Param ConsumeParam(std::string_view v) {
  std::string_view rest = TrimLeftSpace(v);
  if (rest.empty() || rest.front() != ';') return {"", "", v};
  rest = TrimLeftSpace(rest.substr(1));
  auto [name, after_name] = ConsumeToken(rest);
  if (name.empty()) return {"", "", v};
  std::string key = base::AsciiLower(name);
  rest = TrimLeftSpace(after_name);
  if (rest.empty() || rest.front() != '=') return {"", "", v};
  rest = TrimLeftSpace(rest.substr(1));
  auto [value, after_value] = ConsumeValue(rest);
  if (value.empty() && after_value.size() == rest.size()) return {"", "", v};
  return {std::move(key), std::move(value), after_value};
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PercentUnescape(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) return false;
    out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
    i += 2;
  }
  return true;
}

// base::TrimSpace of base::ToLower(v), trimmed in the lowered string itself.
std::string LowerTrimmed(std::string_view v) {
  std::string s = base::ToLower(v);
  const std::string_view t = base::TrimSpace(s);
  const auto begin = static_cast<size_t>(t.data() - s.data());
  s.resize(begin + t.size());
  s.erase(0, begin);
  return s;
}

// RFC 2231 "charset'language'percent-encoded" for the charsets us-ascii and utf-8.
bool Decode2231(std::string_view v, std::string& out) {
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return false;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return false;
  std::string charset = base::ToLower(v.substr(0, q1));
  if (charset != "us-ascii" && charset != "utf-8") return false;
  return PercentUnescape(v.substr(q2 + 1), out);
}

// Strips a multi-byte character left incomplete by a cut at the end of `s`: a lead byte
// followed by fewer continuation bytes than it announces, forming a valid prefix.
std::string_view DropCutCharacter(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  size_t n = s.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    size_t p = n - back;
    unsigned char lead = b(p);
    if ((lead & 0xC0) == 0x80) continue;  // continuation byte: look further back
    size_t need;
    if (lead >= 0xC2 && lead <= 0xDF)
      need = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
      need = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
      need = 4;
    else
      return s;                  // ASCII or an invalid lead: nothing was cut
    if (back >= need) return s;  // complete (or over-long run): not a cut character
    if (back >= 2) {
      unsigned char second = b(p + 1);
      if (lead == 0xE0 && second < 0xA0) return s;
      if (lead == 0xED && second > 0x9F) return s;
      if (lead == 0xF0 && second < 0x90) return s;
      if (lead == 0xF4 && second > 0x8F) return s;
    }
    return s.substr(0, p);
  }
  return s;
}

// Whether `s` starts with "<!doctype html" in any case. When its first bytes are ASCII they are
// compared as they stand; otherwise as the Unicode lower case of its beginning.
bool StartsWithDoctypeHtml(std::string_view s) {
  constexpr std::string_view kDoctype = "<!doctype html";
  std::string_view head = s.substr(0, kDoctype.size());
  if (base::IsAscii(head)) {
    return head.size() == kDoctype.size() && base::AsciiEqualFold(head, kDoctype);
  }
  return base::ToLower(s.substr(0, 64)).starts_with(kDoctype);
}

bool IsControlByte(unsigned char u) { return u < 9 || (u >= 14 && u <= 31); }

// Whether `s` has a control byte (below 0x20 other than \t \n \v \f \r). Blocks of 32
// bytes without a byte below 0x20 are passed whole; in the others, so are the words of
// eight without one.
bool HasControlByte(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  // The lowest byte below 0x20 sets its high bit in w - 0x20 of every byte (no byte under it
  // borrows) while its own high bit is clear in w.
  auto below_space = [&](size_t at) {
    uint64_t w;
    std::memcpy(&w, p + at, 8);
    return (w - 0x20 * kOnes) & ~w & kHigh;
  };
  auto control_in = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if (IsControlByte(p[i])) return true;
    }
    return false;
  };
  const size_t n = s.size();
  size_t pos = 0;
  for (; n - pos >= 32; pos += 32) {
    uint64_t b[4] = {below_space(pos), below_space(pos + 8), below_space(pos + 16),
                     below_space(pos + 24)};
    if ((b[0] | b[1] | b[2] | b[3]) == 0) continue;
    for (size_t k = 0; k < 4; ++k) {
      if (b[k] != 0 && control_in(pos + 8 * k, pos + 8 * k + 8)) return true;
    }
  }
  return control_in(pos, n);
}

Kind Sniff(std::string_view sample, bool sample_cut) {
  if (sample.empty()) return std::string(kKindEmpty);
  if (sample_cut) sample = DropCutCharacter(sample);
  if (!base::ValidUtf8(sample) || HasControlByte(sample)) return std::string(kKindBinary);
  std::string_view rest = base::TrimSpace(sample);
  if (!rest.empty() && (rest.front() == '{' || rest.front() == '[') && IsJsonValue(rest)) {
    return std::string(kKindJson);
  }
  if (rest.starts_with("<?xml")) return std::string(kKindXml);
  if (StartsWithDoctypeHtml(rest)) return std::string(kKindHtml);
  return std::string(kKindText);
}

Kind Classify(std::string_view essence, std::string_view sample, bool sample_cut) {
  if (essence.empty() && sample.empty()) return std::string(kKindEmpty);
  if (essence.starts_with("image/")) return std::string(kKindImage);
  if (essence == "application/json" || essence.ends_with("+json")) return std::string(kKindJson);
  if (essence == "text/html" || essence == "application/xhtml+xml") {
    return std::string(kKindHtml);
  }
  if (essence == "application/xml" || essence == "text/xml" || essence.ends_with("+xml")) {
    return std::string(kKindXml);
  }
  if (essence == "application/x-www-form-urlencoded" || essence == "multipart/form-data") {
    return std::string(kKindForm);
  }
  if (essence.starts_with("text/") || essence == "application/javascript" ||
      essence == "application/x-javascript") {
    return std::string(kKindText);
  }
  return Sniff(sample, sample_cut);
}

}  // namespace

bool IsTextualKind(std::string_view kind) {
  return kind == kKindJson || kind == kKindForm || kind == kKindText || kind == kKindHtml ||
         kind == kKindXml;
}

ContentType ParseContentType(std::string_view v) {
  ContentType result;
  size_t semi = v.find(';');
  std::string_view base_part = v.substr(0, semi);
  std::string essence = LowerTrimmed(base_part);
  if (!ValidMediaType(essence)) return result;
  if (semi == std::string_view::npos) {  // the common case: no parameters at all
    result.parsed = true;
    result.essence = std::move(essence);
    return result;
  }
  std::string_view rest = v.substr(base_part.size());
  // One plain parameter and nothing after it ("; charset=utf-8", the next most common
  // case) needs no maps either.
  if (Param p = ConsumeParam(rest);
      !p.key.empty() && p.key.find('*') == std::string::npos && TrimLeftSpace(p.rest).empty()) {
    result.parsed = true;
    result.essence = std::move(essence);
    if (p.key == "charset") result.charset = std::move(p.value);
    return result;
  }

  std::map<std::string, std::string> params;
  // Parameters written in RFC 2231 form ("name*", "name*0", ...), by their base name.
  std::map<std::string, std::map<std::string, std::string>> continuation;
  while (!rest.empty()) {
    rest = TrimLeftSpace(rest);
    if (rest.empty()) break;
    Param p = ConsumeParam(rest);
    if (p.key.empty()) {
      if (base::TrimSpace(rest) == ";") break;  // one trailing semicolon is fine
      return result;
    }
    auto* pmap = &params;
    if (size_t star = p.key.find('*'); star != std::string::npos) {
      pmap = &continuation[p.key.substr(0, star)];
    }
    if (auto it = pmap->find(p.key); it != pmap->end() && it->second != p.value) {
      return result;  // duplicate parameter with another value
    }
    (*pmap)[p.key] = p.value;
    rest = p.rest;
  }
  for (const auto& [key, pieces] : continuation) {
    if (auto it = pieces.find(key + "*"); it != pieces.end()) {
      std::string decoded;
      if (Decode2231(it->second, decoded)) params[key] = decoded;
      continue;
    }
    std::string joined;
    bool valid = false;
    for (int n = 0;; ++n) {
      std::string simple = key + "*" + std::to_string(n);
      if (auto s = pieces.find(simple); s != pieces.end()) {
        valid = true;
        joined += s->second;
        continue;
      }
      auto e = pieces.find(simple + "*");
      if (e == pieces.end()) break;
      valid = true;
      std::string decoded;
      if (n == 0) {
        if (Decode2231(e->second, decoded)) joined += decoded;
      } else {
        PercentUnescape(e->second, decoded);
        joined += decoded;
      }
    }
    if (valid) params[key] = joined;
  }
  result.parsed = true;
  result.essence = std::move(essence);
  if (auto it = params.find("charset"); it != params.end()) result.charset = it->second;
  return result;
}

MediaType DetectMediaType(std::string_view content_type, std::string_view sample, bool sample_cut) {
  MediaType mt;
  ContentType ct = ParseContentType(content_type);
  if (ct.parsed) {
    mt.essence = std::move(ct.essence);
    mt.charset = std::move(ct.charset);
  } else {
    mt.essence = LowerTrimmed(content_type);
  }
  mt.kind = Classify(mt.essence, sample, sample_cut);
  return mt;
}

MediaType DetectBodyMediaType(std::string_view content_type, std::string_view body) {
  bool cut = body.size() > kSniffLength;
  return DetectMediaType(content_type, body.substr(0, kSniffLength), cut);
}

bool IsJsonValue(std::string_view s) {
  // An iterative recogniser: `stack` holds the open containers ('{' or '['); `state` says
  // what may come next.
  enum class Want { kValue, kValueOrClose, kKey, kKeyOrClose, kColon, kCommaOrClose, kEnd };
  std::vector<char> stack;
  Want want = Want::kValue;
  size_t i = 0;
  const size_t n = s.size();
  auto skip_ws = [&] {
    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  };
  auto digits = [&] {
    size_t start = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  auto string_lit = [&]() -> bool {  // at '"'
    ++i;
    while (i < n) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i >= n) return false;
        char e = s[i];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k) {
            if (++i >= n || HexValue(s[i]) < 0) return false;
          }
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                   e != 'r' && e != 't') {
          return false;
        }
      }
      ++i;
    }
    return false;
  };
  auto after_value = [&] { want = stack.empty() ? Want::kEnd : Want::kCommaOrClose; };

  while (true) {
    skip_ws();
    if (want == Want::kEnd) return i == n;
    if (i >= n) return false;
    char c = s[i];
    switch (want) {
      case Want::kValue:
      case Want::kValueOrClose:
        if (want == Want::kValueOrClose && c == ']') {
          ++i;
          stack.pop_back();
          after_value();
          break;
        }
        if (c == '{') {
          stack.push_back('{');
          ++i;
          want = Want::kKeyOrClose;
        } else if (c == '[') {
          stack.push_back('[');
          ++i;
          want = Want::kValueOrClose;
        } else if (c == '"') {
          if (!string_lit()) return false;
          after_value();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
          if (c == '-') ++i;
          if (i < n && s[i] == '0') {
            ++i;
          } else if (!digits()) {
            return false;
          }
          if (i < n && s[i] == '.') {
            ++i;
            if (!digits()) return false;
          }
          if (i < n && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
            if (!digits()) return false;
          }
          after_value();
        } else if (s.substr(i, 4) == "true" || s.substr(i, 4) == "null") {
          i += 4;
          after_value();
        } else if (s.substr(i, 5) == "false") {
          i += 5;
          after_value();
        } else {
          return false;
        }
        break;
      case Want::kKey:
      case Want::kKeyOrClose:
        if (want == Want::kKeyOrClose && c == '}') {
          ++i;
          stack.pop_back();
          after_value();
          break;
        }
        if (c != '"' || !string_lit()) return false;
        want = Want::kColon;
        break;
      case Want::kColon:
        if (c != ':') return false;
        ++i;
        want = Want::kValue;
        break;
      case Want::kCommaOrClose:
        if (c == ',') {
          ++i;
          want = stack.back() == '{' ? Want::kKey : Want::kValue;
        } else if ((c == '}' && stack.back() == '{') || (c == ']' && stack.back() == '[')) {
          ++i;
          stack.pop_back();
          after_value();
        } else {
          return false;
        }
        break;
      case Want::kEnd:
        break;
    }
  }
}

}  // namespace vantrell::domain::traffic
