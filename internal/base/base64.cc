#include "internal/base/base64.h"

#include <array>
#include <cstdint>

namespace vantrell::base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each byte in the alphabet; -1 for every other byte.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

Error Bad(std::string_view what, size_t pos) {
  return Errorf("неверный base64: {} (позиция {})", what, pos);
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) |
                 (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text, LineBreaks breaks) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quad[4];
  int have = 0;     // characters of the current group of four
  int padding = 0;  // "=" seen in the current group
  bool ended = false;
  for (size_t pos = 0; pos < text.size(); ++pos) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if ((c == '\r' || c == '\n') && breaks == LineBreaks::kSkipped) continue;
    if (ended) return Fail(Bad("данные после конца", pos));
    if (c == '=') {
      // Padding may stand only in the last two places of a group, after two or three
      // characters of data.
      if (have < 2) return Fail(Bad("лишний знак \"=\"", pos));
      ++padding;
      quad[have++] = 0;
    } else {
      if (kDecode[c] < 0) return Fail(Bad("недопустимый знак", pos));
      if (padding > 0) return Fail(Bad("данные после знака \"=\"", pos));
      quad[have++] = static_cast<uint32_t>(kDecode[c]);
    }
    if (have < 4) continue;
    uint32_t n = (quad[0] << 18) | (quad[1] << 12) | (quad[2] << 6) | quad[3];
    out += static_cast<char>((n >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(n & 0xFF);
    if (padding > 0) ended = true;
    have = 0;
    padding = 0;
  }
  if (have != 0) return Fail(Bad("неполная группа знаков", text.size()));
  return out;
}

}  // namespace vantrell::base
