// Full Unicode case folding (the C and F mappings of CaseFolding.txt): the form names are
// compared in where case must not matter but an order must be total and the same everywhere.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "internal/base/text.h"

namespace vantrell::base {
namespace {

struct Expansion {
  char32_t from;
  const char8_t* to;  // UTF-8
};

// The code points whose full folding is more than one code point (status F of Unicode 14's
// CaseFolding.txt), in code point order.
constexpr Expansion kExpansions[] = {
    {0x00DF, u8"ss"},
    {0x0130, u8"i\u0307"},
    {0x0149, u8"\u02BCn"},
    {0x01F0, u8"j\u030C"},
    {0x0390, u8"\u03B9\u0308\u0301"},
    {0x03B0, u8"\u03C5\u0308\u0301"},
    {0x0587, u8"\u0565\u0582"},
    {0x1E96, u8"h\u0331"},
    {0x1E97, u8"t\u0308"},
    {0x1E98, u8"w\u030A"},
    {0x1E99, u8"y\u030A"},
    {0x1E9A, u8"a\u02BE"},
    {0x1E9E, u8"ss"},
    {0x1F50, u8"\u03C5\u0313"},
    {0x1F52, u8"\u03C5\u0313\u0300"},
    {0x1F54, u8"\u03C5\u0313\u0301"},
    {0x1F56, u8"\u03C5\u0313\u0342"},
    {0x1F80, u8"\u1F00\u03B9"},
    {0x1F81, u8"\u1F01\u03B9"},
    {0x1F82, u8"\u1F02\u03B9"},
    {0x1F83, u8"\u1F03\u03B9"},
    {0x1F84, u8"\u1F04\u03B9"},
    {0x1F85, u8"\u1F05\u03B9"},
    {0x1F86, u8"\u1F06\u03B9"},
    {0x1F87, u8"\u1F07\u03B9"},
    {0x1F88, u8"\u1F00\u03B9"},
    {0x1F89, u8"\u1F01\u03B9"},
    {0x1F8A, u8"\u1F02\u03B9"},
    {0x1F8B, u8"\u1F03\u03B9"},
    {0x1F8C, u8"\u1F04\u03B9"},
    {0x1F8D, u8"\u1F05\u03B9"},
    {0x1F8E, u8"\u1F06\u03B9"},
    {0x1F8F, u8"\u1F07\u03B9"},
    {0x1F90, u8"\u1F20\u03B9"},
    {0x1F91, u8"\u1F21\u03B9"},
    {0x1F92, u8"\u1F22\u03B9"},
    {0x1F93, u8"\u1F23\u03B9"},
    {0x1F94, u8"\u1F24\u03B9"},
    {0x1F95, u8"\u1F25\u03B9"},
    {0x1F96, u8"\u1F26\u03B9"},
    {0x1F97, u8"\u1F27\u03B9"},
    {0x1F98, u8"\u1F20\u03B9"},
    {0x1F99, u8"\u1F21\u03B9"},
    {0x1F9A, u8"\u1F22\u03B9"},
    {0x1F9B, u8"\u1F23\u03B9"},
    {0x1F9C, u8"\u1F24\u03B9"},
    {0x1F9D, u8"\u1F25\u03B9"},
    {0x1F9E, u8"\u1F26\u03B9"},
    {0x1F9F, u8"\u1F27\u03B9"},
    {0x1FA0, u8"\u1F60\u03B9"},
    {0x1FA1, u8"\u1F61\u03B9"},
    {0x1FA2, u8"\u1F62\u03B9"},
    {0x1FA3, u8"\u1F63\u03B9"},
    {0x1FA4, u8"\u1F64\u03B9"},
    {0x1FA5, u8"\u1F65\u03B9"},
    {0x1FA6, u8"\u1F66\u03B9"},
    {0x1FA7, u8"\u1F67\u03B9"},
    {0x1FA8, u8"\u1F60\u03B9"},
    {0x1FA9, u8"\u1F61\u03B9"},
    {0x1FAA, u8"\u1F62\u03B9"},
    {0x1FAB, u8"\u1F63\u03B9"},
    {0x1FAC, u8"\u1F64\u03B9"},
    {0x1FAD, u8"\u1F65\u03B9"},
    {0x1FAE, u8"\u1F66\u03B9"},
    {0x1FAF, u8"\u1F67\u03B9"},
    {0x1FB2, u8"\u1F70\u03B9"},
    {0x1FB3, u8"\u03B1\u03B9"},
    {0x1FB4, u8"\u03AC\u03B9"},
    {0x1FB6, u8"\u03B1\u0342"},
    {0x1FB7, u8"\u03B1\u0342\u03B9"},
    {0x1FBC, u8"\u03B1\u03B9"},
    {0x1FC2, u8"\u1F74\u03B9"},
    {0x1FC3, u8"\u03B7\u03B9"},
    {0x1FC4, u8"\u03AE\u03B9"},
    {0x1FC6, u8"\u03B7\u0342"},
    {0x1FC7, u8"\u03B7\u0342\u03B9"},
    {0x1FCC, u8"\u03B7\u03B9"},
    {0x1FD2, u8"\u03B9\u0308\u0300"},
    {0x1FD3, u8"\u03B9\u0308\u0301"},
    {0x1FD6, u8"\u03B9\u0342"},
    {0x1FD7, u8"\u03B9\u0308\u0342"},
    {0x1FE2, u8"\u03C5\u0308\u0300"},
    {0x1FE3, u8"\u03C5\u0308\u0301"},
    {0x1FE4, u8"\u03C1\u0313"},
    {0x1FE6, u8"\u03C5\u0342"},
    {0x1FE7, u8"\u03C5\u0308\u0342"},
    {0x1FF2, u8"\u1F7C\u03B9"},
    {0x1FF3, u8"\u03C9\u03B9"},
    {0x1FF4, u8"\u03CE\u03B9"},
    {0x1FF6, u8"\u03C9\u0342"},
    {0x1FF7, u8"\u03C9\u0342\u03B9"},
    {0x1FFC, u8"\u03C9\u03B9"},
    {0xFB00, u8"ff"},
    {0xFB01, u8"fi"},
    {0xFB02, u8"fl"},
    {0xFB03, u8"ffi"},
    {0xFB04, u8"ffl"},
    {0xFB05, u8"st"},
    {0xFB06, u8"st"},
    {0xFB13, u8"\u0574\u0576"},
    {0xFB14, u8"\u0574\u0565"},
    {0xFB15, u8"\u0574\u056B"},
    {0xFB16, u8"\u057E\u0576"},
    {0xFB17, u8"\u0574\u056D"},
};

}  // namespace

std::string FoldFull(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
      out += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte + 32) : s[i];
      ++i;
      continue;
    }
    char32_t r = 0;
    const size_t width = DecodeRune(s, i, &r);
    if (r == kReplacementChar && width == 1) {
      // An invalid byte is kept as it is.
      out += s[i];
      i += 1;
      continue;
    }
    const auto* found =
        std::lower_bound(std::begin(kExpansions), std::end(kExpansions), r,
                         [](const Expansion& e, char32_t key) { return e.from < key; });
    if (found != std::end(kExpansions) && found->from == r) {
      out += reinterpret_cast<const char*>(found->to);
    } else {
      AppendRune(out, FoldRune(r));
    }
    i += width;
  }
  return out;
}

}  // namespace vantrell::base
