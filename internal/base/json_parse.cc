// Reading JSON text into values, with Russian messages that say where the text went wrong.
#include "internal/base/json.h"
#include "internal/base/json_unique.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "internal/base/json_utf8.h"

namespace vantrell::base::json {
namespace {

using detail::Utf8Width;

constexpr size_t kMaxDepth = 10000;

void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

Error SyntaxError(std::string_view what, size_t offset) {
  return Errorf("неверный JSON: {} (позиция {})", what, offset);
}

// 1 for bytes that end the fast scan of a string: '"', '\\', control characters, non-ASCII.
constexpr std::array<unsigned char, 256> MakeStringStopTable() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 1;
  return t;
}
constexpr std::array<unsigned char, 256> kStringStop = MakeStringStopTable();

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Of duplicate keys the last one counts, or each key may be given once only.
enum class Keys { kLastWins, kUnique };

// Reads with its own stack of open containers (no recursion, whatever the nesting) and
// builds the value with Boost's value_stack, whose objects keep the last of duplicate keys
// (at the place of the first).
class Parser {
 public:
  Parser(std::string_view text, Keys keys)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), keys_(keys) {}

  Result<Value> Run();

 private:
  struct Open {
    bool is_object;
    size_t count;  // elements (key and value pairs) pushed so far
  };

  size_t Offset() const { return static_cast<size_t>(p_ - begin_); }
  Error Fault(std::string_view what) const { return SyntaxError(what, Offset()); }
  Error Unexpected() const;

  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  Status ReadKey();
  Status ReadScalar();
  // Reads the string at p_ (an opening quote); the result views either the input or
  // scratch_.
  Result<std::string_view> ReadString();
  Status ReadNumber();
  Status ReadLiteral(std::string_view word);
  void Close() {
    const Open& o = open_.back();
    if (o.is_object && keys_ == Keys::kUnique) seen_.pop_back();
    if (o.is_object) {
      st_.push_object(o.count);
    } else {
      st_.push_array(o.count);
    }
    open_.pop_back();
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  boost::json::value_stack st_;
  std::vector<Open> open_;
  std::string scratch_;
  Keys keys_;
  // With unique keys: the keys of every open object, innermost last.
  std::vector<std::set<std::string, std::less<>>> seen_;
};

Error Parser::Unexpected() const {
  if (p_ == end_) return Fault("неожиданный конец текста");
  unsigned char c = static_cast<unsigned char>(*p_);
  if (c >= 0x21 && c < 0x7F) return Fault(fmt::format("неожиданный символ «{}»", char(c)));
  return Fault(fmt::format("неожиданный байт 0x{:02x}", c));
}

Result<Value> Parser::Run() {
  st_.reset();
  for (;;) {
    // A value starts here; an opened container continues with its first element.
    SkipSpace();
    if (p_ == end_) return Fail(Unexpected());
    char c = *p_;
    if (c == '{' || c == '[') {
      if (open_.size() >= kMaxDepth) {
        return Fail(Fault(fmt::format("вложенность глубже {} уровней", kMaxDepth)));
      }
      bool obj = c == '{';
      ++p_;
      open_.push_back({obj, 0});
      if (obj && keys_ == Keys::kUnique) seen_.emplace_back();
      SkipSpace();
      if (p_ != end_ && *p_ == (obj ? '}' : ']')) {
        ++p_;
        Close();
      } else {
        if (obj) VT_RETURN_IF_ERROR(ReadKey());
        continue;
      }
    } else {
      VT_RETURN_IF_ERROR(ReadScalar());
    }
    // A value is done: go on in its container, closing the containers that end.
    for (;;) {
      if (open_.empty()) {
        SkipSpace();
        if (p_ != end_) return Fail(Fault("лишние данные после значения"));
        return st_.release();
      }
      Open& o = open_.back();
      ++o.count;
      SkipSpace();
      if (p_ == end_) return Fail(Unexpected());
      if (*p_ == ',') {
        ++p_;
        if (o.is_object) VT_RETURN_IF_ERROR(ReadKey());
        break;
      }
      if (*p_ == (o.is_object ? '}' : ']')) {
        ++p_;
        Close();
        continue;
      }
      return Fail(Fault(o.is_object ? "ожидалась «,» или «}»" : "ожидалась «,» или «]»"));
    }
  }
}

Status Parser::ReadKey() {
  SkipSpace();
  if (p_ == end_ || *p_ != '"') {
    if (p_ == end_) return Fail(Unexpected());
    return Fail(Fault("ожидался ключ в кавычках"));
  }
  const size_t at = Offset();
  VT_ASSIGN_OR_RETURN(std::string_view s, ReadString());
  if (keys_ == Keys::kUnique && !seen_.back().emplace(s).second) {
    return Fail(SyntaxError(fmt::format("ключ «{}» повторяется", s), at));
  }
  st_.push_key(boost::json::string_view(s.data(), s.size()));
  SkipSpace();
  if (p_ == end_) return Fail(Unexpected());
  if (*p_ != ':') return Fail(Fault("ожидалось «:» после ключа"));
  ++p_;
  return Ok();
}

Status Parser::ReadScalar() {
  switch (*p_) {
    case '"': {
      VT_ASSIGN_OR_RETURN(std::string_view s, ReadString());
      st_.push_string(boost::json::string_view(s.data(), s.size()));
      return Ok();
    }
    case 't':
      VT_RETURN_IF_ERROR(ReadLiteral("true"));
      st_.push_bool(true);
      return Ok();
    case 'f':
      VT_RETURN_IF_ERROR(ReadLiteral("false"));
      st_.push_bool(false);
      return Ok();
    case 'n':
      VT_RETURN_IF_ERROR(ReadLiteral("null"));
      st_.push_null();
      return Ok();
    default:
      if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return ReadNumber();
      return Fail(Unexpected());
  }
}

Status Parser::ReadLiteral(std::string_view word) {
  if (static_cast<size_t>(end_ - p_) >= word.size() && std::string_view(p_, word.size()) == word) {
    p_ += word.size();
    return Ok();
  }
  // Point at the first byte that differs.
  for (size_t i = 0; i < word.size() && p_ != end_ && *p_ == word[i]; ++i) ++p_;
  return Fail(Unexpected());
}

// The end of the run from `p` that a string keeps byte for byte: ASCII that needs no escape
// and well-formed UTF-8 sequences.
const char* PlainRun(const char* p, const char* end) {
  while (p != end) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      if (kStringStop[c]) break;
      ++p;
      continue;
    }
    char32_t cp;
    size_t w =
        Utf8Width(reinterpret_cast<const unsigned char*>(p), static_cast<size_t>(end - p), &cp);
    if (w == 0) break;
    p += w;
  }
  return p;
}

Result<std::string_view> Parser::ReadString() {
  ++p_;  // the opening quote
  const char* start = p_;
  // A string without escapes or broken UTF-8 (text in any script) is a view of the input.
  p_ = PlainRun(p_, end_);
  if (p_ != end_ && *p_ == '"') {
    std::string_view s(start, static_cast<size_t>(p_ - start));
    ++p_;
    return s;
  }
  // Room for the rest of the input, so a long string is not moved as it grows (only
  // replacement characters can need more).
  scratch_.clear();
  scratch_.reserve(static_cast<size_t>(end_ - start));
  scratch_.append(start, p_);
  for (;;) {
    const char* run = p_;
    p_ = PlainRun(p_, end_);
    scratch_.append(run, p_);
    if (p_ == end_) return Fail(Fault("незакрытая строка"));
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return std::string_view(scratch_);
    }
    if (c < 0x20) return Fail(Fault("управляющий символ в строке"));
    if (c >= 0x80) {
      // Not the start of a well-formed sequence: one replacement character per byte.
      scratch_.append(kReplacementUtf8);
      ++p_;
      continue;
    }
    // An escape.
    if (end_ - p_ < 2) {
      ++p_;
      return Fail(Fault("незакрытая строка"));
    }
    char e = p_[1];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        scratch_ += e;
        p_ += 2;
        continue;
      case 'b':
        scratch_ += '\b';
        p_ += 2;
        continue;
      case 'f':
        scratch_ += '\f';
        p_ += 2;
        continue;
      case 'n':
        scratch_ += '\n';
        p_ += 2;
        continue;
      case 'r':
        scratch_ += '\r';
        p_ += 2;
        continue;
      case 't':
        scratch_ += '\t';
        p_ += 2;
        continue;
      case 'u':
        break;
      default:
        return Fail(Fault("неверная escape-последовательность"));
    }
    auto hex4 = [&](const char* q) -> int {
      if (end_ - q < 4) return -1;
      int v = 0;
      for (int k = 0; k < 4; ++k) {
        int h = HexValue(q[k]);
        if (h < 0) return -1;
        v = v * 16 + h;
      }
      return v;
    };
    int u = hex4(p_ + 2);
    if (u < 0) return Fail(Fault("неверная escape-последовательность"));
    p_ += 6;
    char32_t r = static_cast<char32_t>(u);
    if (r >= 0xD800 && r <= 0xDFFF) {
      // A surrogate pair gives one code point; a lone surrogate becomes U+FFFD and the
      // escape after it is read on its own.
      int lo = -1;
      if (r <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') lo = hex4(p_ + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
        p_ += 6;
      } else {
        r = 0xFFFD;
      }
    }
    AppendUtf8(scratch_, r);
  }
}

Status Parser::ReadNumber() {
  const char* start = p_;
  bool neg = false;
  if (*p_ == '-') {
    neg = true;
    ++p_;
  }
  const char* int_begin = p_;
  if (p_ == end_ || *p_ < '0' || *p_ > '9') return Fail(Fault("неверное число"));
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  const char* int_end = p_;
  bool is_int = true;
  const char* frac_begin = p_;
  const char* frac_end = p_;
  if (p_ != end_ && *p_ == '.') {
    is_int = false;
    ++p_;
    frac_begin = p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return Fail(Fault("неверное число"));
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    frac_end = p_;
  }
  int64_t exp = 0;
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    is_int = false;
    ++p_;
    bool eneg = false;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
      eneg = *p_ == '-';
      ++p_;
    }
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return Fail(Fault("неверное число"));
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
      if (exp < 1000000) exp = exp * 10 + (*p_ - '0');
      ++p_;
    }
    if (eneg) exp = -exp;
  }
  if (is_int) {
    uint64_t m = 0;
    bool overflow = false;
    for (const char* q = int_begin; q != int_end; ++q) {
      unsigned d = static_cast<unsigned>(*q - '0');
      if (m > (std::numeric_limits<uint64_t>::max() - d) / 10) {
        overflow = true;
        break;
      }
      m = m * 10 + d;
    }
    if (!overflow) {
      if (!neg) {
        if (m <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          st_.push_int64(static_cast<int64_t>(m));
        } else {
          st_.push_uint64(m);
        }
        return Ok();
      }
      if (m <= uint64_t{1} << 63) {
        st_.push_int64(static_cast<int64_t>(~m + 1));
        return Ok();
      }
    }
    // Too large for a 64-bit integer: a double, like any other JSON reader keeps it.
  }
  double d = 0;
  auto r = std::from_chars(start, p_, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow is refused; underflow reads as zero. The decimal exponent of the first
    // significant digit tells which one happened.
    int64_t lead = 0;
    const char* q = int_begin;
    while (q != int_end && *q == '0') ++q;
    if (q != int_end) {
      lead = int_end - q;
    } else {
      const char* f = frac_begin;
      while (f != frac_end && *f == '0') ++f;
      lead = -(f - frac_begin);
    }
    if (lead + exp > 0) {
      p_ = start;
      return Fail(Fault("число вне диапазона"));
    }
    d = neg ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != p_) {
    p_ = start;
    return Fail(Fault("неверное число"));
  }
  st_.push_double(d);
  return Ok();
}

}  // namespace

Result<Value> Parse(std::string_view text) {
  Parser p(text, Keys::kLastWins);
  return p.Run();
}

Result<Value> ParseUniqueKeys(std::string_view text) {
  Parser p(text, Keys::kUnique);
  return p.Run();
}

}  // namespace vantrell::base::json
