// Writing JSON text: strings escaped and checked as UTF-8, numbers in their shortest form,
// compact or indented by two spaces.
#include "internal/base/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "internal/base/json_utf8.h"

namespace vantrell::base::json {
namespace {

using detail::Utf8Width;

constexpr char kHex[] = "0123456789abcdef";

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

}  // namespace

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

}  // namespace vantrell::base::json
