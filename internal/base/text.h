// UTF-8 text helpers. A "character" is a Unicode code point; an invalid byte counts as one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrell::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one code point at `pos`; on an invalid or truncated sequence yields U+FFFD and a
// width of 1. Returns the width in bytes (0 only at the end of the text).
size_t DecodeRune(std::string_view s, size_t pos, char32_t* out);
void AppendRune(std::string& out, char32_t r);

bool ValidUtf8(std::string_view s);
// Every invalid byte replaced with U+FFFD.
std::string ToValidUtf8(std::string_view s);
size_t RuneCount(std::string_view s);
// The first `n` code points (an invalid byte counts as one).
std::string_view TruncateRunes(std::string_view s, size_t n);

// Unicode white space: \t \n \v \f \r, space, U+0085, U+00A0, U+1680, U+2000–U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool IsSpace(char32_t r);
std::string_view TrimSpace(std::string_view s);

// Letter (general category L*) and number (N*) classes.
bool IsLetter(char32_t r);
bool IsDigit(char32_t r);  // decimal digits, category Nd
bool IsNumber(char32_t r);  // categories Nd, Nl, No

// Simple per-code-point case mapping.
char32_t ToLowerRune(char32_t r);
char32_t ToUpperRune(char32_t r);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// Case-insensitive equality by simple folding of each code point.
bool EqualFold(std::string_view a, std::string_view b);

// ASCII-only helpers for protocol text.
std::string AsciiLower(std::string_view s);
bool AsciiEqualFold(std::string_view a, std::string_view b);

}  // namespace vantrell::base
