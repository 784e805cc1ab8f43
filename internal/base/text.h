// UTF-8 text helpers. A "character" is a Unicode code point; an invalid byte counts as one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrell::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one code point at `pos`; on an invalid or truncated sequence yields U+FFFD and a
// width of 1. Returns the width in bytes (0 only at the end of the text). `out` may be null.
size_t DecodeRune(std::string_view s, size_t pos, char32_t* out);
void AppendRune(std::string& out, char32_t r);

bool ValidUtf8(std::string_view s);
// Whether every byte of `s` is below 0x80.
bool IsAscii(std::string_view s);
// Every invalid byte replaced with U+FFFD: a truncated sequence of n bytes gives n of them,
// the same count RuneCount gives.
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
bool IsDigit(char32_t r);   // decimal digits, category Nd
bool IsNumber(char32_t r);  // categories Nd, Nl, No
// Printable: letters, marks, numbers, punctuation, symbols (categories L, M, N, P, S) and the
// ASCII space; other white space and controls are not.
bool IsPrint(char32_t r);

// Simple per-code-point case mapping.
char32_t ToLowerRune(char32_t r);
char32_t ToUpperRune(char32_t r);
// Simple case folding: the representative of the code point's case class ('K' and U+212A
// KELVIN SIGN give 'k'; U+017F LONG S gives 's'). U+0130 and U+0131 fold to themselves.
char32_t FoldRune(char32_t r);
// Invalid bytes are kept as they are.
std::string ToLower(std::string_view s);
// Full case folding: simple folding, except where Unicode folds one code point into several
// ("İ" to "i" and U+0307, "ß" to "ss"). Names compared by it tie only when they differ in
// case alone. Invalid bytes are kept as they are.
std::string FoldFull(std::string_view s);
std::string ToUpper(std::string_view s);
// The form texts are compared in by a search: lower-cased, and "ё" read as "е" as Russian
// readers do ("Ежик" finds "Ёжик"). One code point still maps to one of the same length, so
// positions in the folded text are positions in the original.
char32_t SearchFoldRune(char32_t r);
std::string SearchFold(std::string_view s);
// Case-insensitive equality by simple folding of each code point. An invalid byte equals
// only the same byte.
bool EqualFold(std::string_view a, std::string_view b);

// ASCII-only helpers for protocol text.
std::string AsciiLower(std::string_view s);
bool AsciiEqualFold(std::string_view a, std::string_view b);

}  // namespace vantrell::base
