#include "internal/base/json.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "internal/base/text.h"

namespace vantrell::base::json {
namespace {

constexpr size_t kMaxDepth = 10000;
constexpr char kHex[] = "0123456789abcdef";

// ---------------------------------------------------------------------------------------
// UTF-8

// The width of the valid UTF-8 sequence starting at s[i] (a byte >= 0x80), or 0 when the
// byte does not start one (bad lead, bad continuation, overlong, surrogate, above
// U+10FFFF, truncated). `cp` receives the code point of a valid sequence.
inline size_t Utf8Width(const unsigned char* s, size_t n, char32_t* cp) {
  unsigned char c = s[0];
  auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < n && s[k] >= lo && s[k] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 0;
    *cp = (char32_t(c & 0x1F) << 6) | (s[1] & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2)) return 0;
    *cp = (char32_t(c & 0x0F) << 12) | (char32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return 0;
    *cp = (char32_t(c & 0x07) << 18) | (char32_t(s[1] & 0x3F) << 12) |
          (char32_t(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    return 4;
  }
  return 0;
}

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

// ---------------------------------------------------------------------------------------
// Writer

// 0: copied as is; 1: escaped; 2: the first byte of a multi-byte sequence.
constexpr std::array<unsigned char, 256> MakeEscapeTable() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  t['<'] = 1;
  t['>'] = 1;
  t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}
constexpr std::array<unsigned char, 256> kEscape = MakeEscapeTable();

void AppendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default: {
      char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(buf, 6);
    }
  }
}

template <typename T>
void WriteInt(std::string& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The shortest digits that read back to `d`, laid out as JavaScript and the usual JSON
// encoders do: plain decimal for 1e-6 <= |d| < 1e21 (zeros pad the digits, 2^64 is
// "18446744073709552000"), else "1e+21" / "1e-7" / "1.5e-10".
void WriteDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  // sci is "-d.ddde+XX": split it into the sign, the digits and the exponent.
  size_t e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.remove_prefix(1);
  int exp = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  char digits[32];
  size_t nd = 0;
  for (char c : mant) {
    if (c != '.') digits[nd++] = c;
  }
  double a = std::fabs(d);
  if (neg) out += '-';
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits + 1, nd - 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    WriteInt(out, exp < 0 ? -exp : exp);
    return;
  }
  if (a == 0) {
    out += '0';
    return;
  }
  if (exp >= 0) {
    size_t int_digits = static_cast<size_t>(exp) + 1;
    if (nd <= int_digits) {
      out.append(digits, nd);
      out.append(int_digits - nd, '0');
    } else {
      out.append(digits, int_digits);
      out += '.';
      out.append(digits + int_digits, nd - int_digits);
    }
  } else {
    out.append("0.");
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits, nd);
  }
}

inline void NewLine(std::string& out, size_t depth) {
  out += '\n';
  out.append(depth * 2, ' ');
}

// ---------------------------------------------------------------------------------------
// Parser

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

// Reads with its own stack of open containers (no recursion, whatever the nesting) and
// builds the value with Boost's value_stack, whose objects keep the last of duplicate keys
// (at the place of the first).
class Parser {
 public:
  explicit Parser(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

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
  VT_ASSIGN_OR_RETURN(std::string_view s, ReadString());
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

// ---------------------------------------------------------------------------------------
// Decoding

std::string_view KindPhrase(const Value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "получен null";
    case boost::json::kind::bool_:
      return "получено логическое значение";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
      return "получено целое число";
    case boost::json::kind::double_:
      return "получено число с плавающей точкой";
    case boost::json::kind::string:
      return "получена строка";
    case boost::json::kind::array:
      return "получен массив";
    case boost::json::kind::object:
      return "получен объект";
  }
  return "получено неизвестное значение";
}

std::string FieldPrefix(std::string_view key_path) {
  if (key_path.empty()) return {};
  return fmt::format("поле «{}»: ", key_path);
}

template <typename T>
Error RangeError(std::string_view key_path, T n) {
  return Errorf("{}число {} вне диапазона", FieldPrefix(key_path), n);
}

constexpr std::string_view kWantString = "строка";
constexpr std::string_view kWantBool = "логическое значение";
constexpr std::string_view kWantInteger = "целое число";
constexpr std::string_view kWantNumber = "число";
constexpr std::string_view kWantObject = "объект";
constexpr std::string_view kWantArray = "массив";

// An integer of type T from an int64/uint64 value; doubles are refused even when whole.
template <typename T>
Result<T> AsInteger(const Value& v, std::string_view key_path) {
  if (v.is_null()) return T{};
  if (v.is_int64()) {
    int64_t n = v.get_int64();
    if (!std::in_range<T>(n)) return Fail(RangeError(key_path, n));
    return static_cast<T>(n);
  }
  if (v.is_uint64()) {
    uint64_t n = v.get_uint64();
    if (!std::in_range<T>(n)) return Fail(RangeError(key_path, n));
    return static_cast<T>(n);
  }
  return Fail(TypeError(key_path, v, kWantInteger));
}

template <typename T, typename Conv>
Status ReadField(const ObjectReader& r, std::string_view key, T& out, Conv conv) {
  const Value* v = r.Find(key);
  if (v == nullptr) return Ok();
  auto got = conv(*v, r.KeyPath(key));
  if (!got) return Fail(std::move(got).error());
  out = std::move(*got);
  return Ok();
}

template <typename T, typename Conv>
Status ReadMap(const ObjectReader& r, std::string_view key, std::map<std::string, T>& out,
               Conv conv) {
  const Value* v = r.Find(key);
  if (v == nullptr) return Ok();
  std::string path = r.KeyPath(key);
  if (!v->is_object()) return Fail(TypeError(path, *v, kWantObject));
  std::map<std::string, T> m;
  for (const auto& kv : v->get_object()) {
    std::string name(kv.key());
    auto got = conv(kv.value(), path + "." + name);
    if (!got) return Fail(std::move(got).error());
    m.insert_or_assign(std::move(name), std::move(*got));
  }
  out = std::move(m);
  return Ok();
}

}  // namespace

// -----------------------------------------------------------------------------------------

void WriteString(std::string& out, std::string_view s) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    while (i < n && kEscape[p[i]] == 0) ++i;
    if (i != run) out.append(s.data() + run, i - run);
    if (i == n) break;
    unsigned char c = p[i];
    if (kEscape[c] == 1) {
      AppendEscape(out, c);
      ++i;
      continue;
    }
    char32_t cp;
    size_t w = Utf8Width(p + i, n - i, &cp);
    if (w == 0) {
      out.append("\\ufffd");
      ++i;
    } else if (cp == 0x2028) {
      out.append("\\u2028");
      i += w;
    } else if (cp == 0x2029) {
      out.append("\\u2029");
      i += w;
    } else {
      out.append(s.data() + i, w);
      i += w;
    }
  }
  out += '"';
}

void WriteTo(std::string& out, const Value& root, Indent indent) {
  const bool pretty = indent == Indent::kTwoSpaces;
  struct Frame {
    const Value* container;
    size_t next;
  };
  std::vector<Frame> stack;
  const Value* v = &root;
  for (;;) {
    // Write v; a non-empty container is opened and its elements follow.
    switch (v->kind()) {
      case boost::json::kind::null:
        out.append("null");
        break;
      case boost::json::kind::bool_:
        out.append(v->get_bool() ? "true" : "false");
        break;
      case boost::json::kind::int64:
        WriteInt(out, v->get_int64());
        break;
      case boost::json::kind::uint64:
        WriteInt(out, v->get_uint64());
        break;
      case boost::json::kind::double_:
        WriteDouble(out, v->get_double());
        break;
      case boost::json::kind::string: {
        const auto& s = v->get_string();
        WriteString(out, std::string_view(s.data(), s.size()));
        break;
      }
      case boost::json::kind::array:
        if (v->get_array().empty()) {
          out.append("[]");
        } else {
          out += '[';
          stack.push_back({v, 0});
        }
        break;
      case boost::json::kind::object:
        if (v->get_object().empty()) {
          out.append("{}");
        } else {
          out += '{';
          stack.push_back({v, 0});
        }
        break;
    }
    // Find the next value to write, closing the containers that are done.
    v = nullptr;
    while (!stack.empty()) {
      Frame& f = stack.back();
      bool obj = f.container->is_object();
      size_t size = obj ? f.container->get_object().size() : f.container->get_array().size();
      if (f.next == size) {
        stack.pop_back();
        if (pretty) NewLine(out, stack.size());
        out += obj ? '}' : ']';
        continue;
      }
      if (f.next > 0) out += ',';
      if (pretty) NewLine(out, stack.size());
      if (obj) {
        const auto& kv = *(f.container->get_object().begin() + f.next);
        WriteString(out, std::string_view(kv.key().data(), kv.key().size()));
        out.append(pretty ? ": " : ":");
        v = &kv.value();
      } else {
        v = &f.container->get_array()[f.next];
      }
      ++f.next;
      break;
    }
    if (v == nullptr) return;
  }
}

std::string Write(const Value& v, Indent indent) {
  std::string out;
  WriteTo(out, v, indent);
  return out;
}

Result<Value> Parse(std::string_view text) {
  Parser p(text);
  return p.Run();
}

// -----------------------------------------------------------------------------------------

Error TypeError(std::string_view key_path, const Value& got, std::string_view want) {
  return Errorf("{}неверный тип (ожидается {}, {})", FieldPrefix(key_path), want, KindPhrase(got));
}

Result<std::string> AsString(const Value& v, std::string_view key_path) {
  if (v.is_null()) return std::string();
  if (!v.is_string()) return Fail(TypeError(key_path, v, kWantString));
  const auto& s = v.get_string();
  return std::string(s.data(), s.size());
}

Result<bool> AsBool(const Value& v, std::string_view key_path) {
  if (v.is_null()) return false;
  if (!v.is_bool()) return Fail(TypeError(key_path, v, kWantBool));
  return v.get_bool();
}

Result<int64_t> AsInt64(const Value& v, std::string_view key_path) {
  return AsInteger<int64_t>(v, key_path);
}

Result<double> AsDouble(const Value& v, std::string_view key_path) {
  if (v.is_null()) return 0.0;
  if (v.is_double()) return v.get_double();
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  return Fail(TypeError(key_path, v, kWantNumber));
}

Result<ObjectReader> ObjectReader::Of(const Value& v, std::string path) {
  if (v.is_null()) return ObjectReader(nullptr, std::move(path));
  if (!v.is_object()) return Fail(TypeError(path, v, kWantObject));
  return ObjectReader(&v.get_object(), std::move(path));
}

const Value* ObjectReader::Find(std::string_view key) const {
  if (obj_ == nullptr) return nullptr;
  const Value* found = obj_->if_contains(key);
  if (found == nullptr) {
    for (const auto& kv : *obj_) {
      if (EqualFold(std::string_view(kv.key().data(), kv.key().size()), key)) {
        found = &kv.value();
        break;
      }
    }
  }
  if (found == nullptr || found->is_null()) return nullptr;
  return found;
}

std::string ObjectReader::KeyPath(std::string_view key) const {
  if (path_.empty()) return std::string(key);
  std::string s;
  s.reserve(path_.size() + 1 + key.size());
  s.append(path_).append(1, '.').append(key);
  return s;
}

Status ObjectReader::Read(std::string_view key, std::string& out) const {
  return ReadField(*this, key, out, AsString);
}

Status ObjectReader::Read(std::string_view key, bool& out) const {
  return ReadField(*this, key, out, AsBool);
}

Status ObjectReader::Read(std::string_view key, int64_t& out) const {
  return ReadField(*this, key, out, AsInteger<int64_t>);
}

Status ObjectReader::Read(std::string_view key, int32_t& out) const {
  return ReadField(*this, key, out, AsInteger<int32_t>);
}

Status ObjectReader::Read(std::string_view key, uint64_t& out) const {
  return ReadField(*this, key, out, AsInteger<uint64_t>);
}

Status ObjectReader::Read(std::string_view key, double& out) const {
  return ReadField(*this, key, out, AsDouble);
}

Status ObjectReader::Read(std::string_view key, std::vector<std::string>& out) const {
  const Value* v = Find(key);
  if (v == nullptr) return Ok();
  std::string path = KeyPath(key);
  if (!v->is_array()) return Fail(TypeError(path, *v, kWantArray));
  const auto& a = v->get_array();
  std::vector<std::string> items;
  items.reserve(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    auto s = AsString(a[i], fmt::format("{}[{}]", path, i));
    if (!s) return Fail(std::move(s).error());
    items.push_back(std::move(*s));
  }
  out = std::move(items);
  return Ok();
}

Status ObjectReader::Read(std::string_view key, std::map<std::string, std::string>& out) const {
  return ReadMap(*this, key, out, AsString);
}

Status ObjectReader::Read(std::string_view key, std::map<std::string, bool>& out) const {
  return ReadMap(*this, key, out, AsBool);
}

Result<ObjectReader> ObjectReader::Object(std::string_view key) const {
  const Value* v = Find(key);
  std::string path = KeyPath(key);
  if (v == nullptr) return ObjectReader(nullptr, std::move(path));
  return Of(*v, std::move(path));
}

Result<std::vector<const Value*>> ObjectReader::Array(std::string_view key, bool* present) const {
  if (present != nullptr) *present = false;
  const Value* v = Find(key);
  if (v == nullptr) return std::vector<const Value*>{};
  if (!v->is_array()) return Fail(TypeError(KeyPath(key), *v, kWantArray));
  if (present != nullptr) *present = true;
  std::vector<const Value*> items;
  items.reserve(v->get_array().size());
  for (const auto& e : v->get_array()) items.push_back(&e);
  return items;
}

}  // namespace vantrell::base::json
