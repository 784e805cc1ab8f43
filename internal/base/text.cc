#include "internal/base/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "internal/base/unicode_tables.h"

namespace vantrell::base {
namespace {

constexpr char32_t kMaxRune = 0x10FFFF;

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

char AsciiLowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Decodes one code point; `valid` tells an encoded U+FFFD from an invalid byte.
size_t Decode(std::string_view s, size_t pos, char32_t* out, bool* valid) {
  *valid = false;
  *out = kReplacementChar;
  if (pos >= s.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const size_t avail = s.size() - pos;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    *out = b0;
    *valid = true;
    return 1;
  }
  size_t need;
  char32_t r;
  // The second byte's allowed range excludes overlongs (E0, F0), surrogates (ED) and code
  // points above U+10FFFF (F4).
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  if (avail < need) return 1;
  if (p[1] < lo || p[1] > hi) return 1;
  r = (r << 6) | (p[1] & 0x3F);
  for (size_t i = 2; i < need; ++i) {
    if (!IsContinuation(p[i])) return 1;
    r = (r << 6) | (p[i] & 0x3F);
  }
  *out = r;
  *valid = true;
  return need;
}

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Whether the 32 bytes at `p` are all ASCII.
bool Ascii32(const char* p) {
  uint64_t w[4];
  std::memcpy(w, p, sizeof w);
  return ((w[0] | w[1] | w[2] | w[3]) & kHighBits) == 0;
}

}  // namespace

size_t DecodeRune(std::string_view s, size_t pos, char32_t* out) {
  char32_t r;
  bool valid;
  size_t width = Decode(s, pos, &r, &valid);
  if (out != nullptr) *out = r;
  return width;
}

void AppendRune(std::string& out, char32_t r) {
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacementChar;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool ValidUtf8(std::string_view s) {
  const size_t n = s.size();
  size_t pos = 0;
  while (pos < n) {
    // Eight ASCII bytes at a time, and after eight of them 32 while the run lasts.
    if (n - pos >= 8) {
      uint64_t word;
      std::memcpy(&word, s.data() + pos, 8);
      if ((word & kHighBits) == 0) {
        pos += 8;
        while (n - pos >= 32 && Ascii32(s.data() + pos)) pos += 32;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t r;
    bool valid;
    pos += Decode(s, pos, &r, &valid);
    if (!valid) return false;
  }
  return true;
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t r;
    bool valid;
    size_t width = Decode(s, pos, &r, &valid);
    if (valid) {
      out.append(s.substr(pos, width));
    } else {
      AppendRune(out, kReplacementChar);
    }
    pos += width;
  }
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < s.size()) {
    pos += DecodeRune(s, pos, nullptr);
    ++count;
  }
  return count;
}

std::string_view TruncateRunes(std::string_view s, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < s.size(); ++i) pos += DecodeRune(s, pos, nullptr);
  return s.substr(0, pos);
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t r;
    bool valid;
    size_t width = Decode(s, begin, &r, &valid);
    if (!valid || !IsSpace(r)) break;
    begin += width;
  }
  // The end is found from the back. A lead byte always starts a code point of the forward
  // decoding and an invalid byte is one on its own, so the last code point is the sequence
  // from the nearest lead byte when that decodes to exactly the end, and otherwise the last
  // byte alone, which is not white space.
  size_t end = s.size();
  while (end > begin) {
    const auto last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) {
      if (!IsSpace(last)) break;
      --end;
      continue;
    }
    size_t lead = end - 1;
    while (lead > begin && end - lead < 4 && IsContinuation(static_cast<unsigned char>(s[lead]))) {
      --lead;
    }
    char32_t r;
    bool valid;
    size_t width = Decode(s.substr(0, end), lead, &r, &valid);
    if (!valid || lead + width != end || !IsSpace(r)) break;
    end = lead;
  }
  return s.substr(begin, end - begin);
}

bool IsLetter(char32_t r) {
  if (r < 0x80) return (r | 0x20) >= 'a' && (r | 0x20) <= 'z';
  return unicode::InRanges(unicode::kLetterRanges, unicode::kLetterRangesSize, r);
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return unicode::InRanges(unicode::kDigitRanges, unicode::kDigitRangesSize, r);
}

bool IsNumber(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return unicode::InRanges(unicode::kNumberRanges, unicode::kNumberRangesSize, r);
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  return unicode::InRanges(unicode::kGraphicRanges, unicode::kGraphicRangesSize, r);
}

char32_t ToLowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return unicode::MapRune(unicode::kLowerRuns, unicode::kLowerRunsSize, r);
}

char32_t ToUpperRune(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  return unicode::MapRune(unicode::kUpperRuns, unicode::kUpperRunsSize, r);
}

char32_t FoldRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return unicode::MapRune(unicode::kFoldRuns, unicode::kFoldRunsSize, r);
}

namespace {

// Maps every code point of `s`; invalid bytes stay as they are. ASCII and the two-byte range
// (Latin, Greek, Cyrillic and others below U+0800) go through a table made on first use, so
// lowering a whole note costs little more than copying it.
template <char32_t (*Map)(char32_t)>
std::string MapString(std::string_view s) {
  static const std::array<char32_t, 0x800> table = [] {
    std::array<char32_t, 0x800> t{};
    for (char32_t r = 0; r < 0x800; ++r) t[r] = Map(r);
    return t;
  }();
  std::string out;
  out.reserve(s.size());
  // Most text is ASCII throughout: its leading ASCII run is mapped in one go.
  size_t pos = 0;
  while (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
  // Only the `pos` bytes asked for are written: libstdc++ 12 may hand the callback the grown
  // capacity instead of the requested size.
  out.resize_and_overwrite(pos, [&](char* d, size_t) {
    for (size_t i = 0; i < pos; ++i) {
      d[i] = static_cast<char>(table[static_cast<unsigned char>(s[i])]);
    }
    return pos;
  });
  while (pos < s.size()) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(table[c]));
      ++pos;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF && pos + 1 < s.size() &&
        (static_cast<unsigned char>(s[pos + 1]) & 0xC0) == 0x80) {
      const char32_t r =
          (static_cast<char32_t>(c & 0x1F) << 6) | (static_cast<unsigned char>(s[pos + 1]) & 0x3F);
      AppendRune(out, table[r]);
      pos += 2;
      continue;
    }
    char32_t r;
    bool valid;
    const size_t width = Decode(s, pos, &r, &valid);
    if (valid) {
      AppendRune(out, Map(r));
    } else {
      out.push_back(s[pos]);
    }
    pos += width;
  }
  return out;
}

}  // namespace

std::string ToLower(std::string_view s) { return MapString<ToLowerRune>(s); }

std::string ToUpper(std::string_view s) { return MapString<ToUpperRune>(s); }

char32_t SearchFoldRune(char32_t r) {
  r = ToLowerRune(r);
  return r == U'ё' ? U'е' : r;
}

std::string SearchFold(std::string_view s) { return MapString<SearchFoldRune>(s); }

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      if (AsciiLowerByte(a[i]) != AsciiLowerByte(b[j])) return false;
      ++i;
      ++j;
      continue;
    }
    char32_t ra;
    char32_t rb;
    bool valid_a;
    bool valid_b;
    size_t wa = Decode(a, i, &ra, &valid_a);
    size_t wb = Decode(b, j, &rb, &valid_b);
    if (!valid_a || !valid_b) {
      // An invalid byte matches only the same invalid byte.
      if (valid_a != valid_b || ca != cb) return false;
    } else if (ra != rb && FoldRune(ra) != FoldRune(rb)) {
      return false;
    }
    i += wa;
    j += wb;
  }
  return i == a.size() && j == b.size();
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLowerByte(c);
  return out;
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool AsciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLowerByte(a[i]) != AsciiLowerByte(b[i])) return false;
  }
  return true;
}

}  // namespace vantrell::base
