// The JSON reader on any bytes: what it accepts, written by our writer (indented and compact)
// and read again, is the same value (keys in the same order, numbers equal by value); what it
// refuses is named with a byte position.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "internal/base/json.h"

namespace json = vantrell::base::json;

namespace {

// Equal values, numbers compared by value: the writer writes 130.0 as 130, which reads back
// as an integer.
bool Same(const json::Value& a, const json::Value& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_double() || b.is_double()) return a.to_number<double>() == b.to_number<double>();
    return a == b;
  }
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const auto &x = a.as_array(), &y = b.as_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!Same(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    const auto &x = a.as_object(), &y = b.as_object();
    if (x.size() != y.size()) return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
      if (i->key() != j->key() || !Same(i->value(), j->value())) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::Parse(text);
  if (!v) {
    VT_FUZZ_CHECK(v.error().Text().find("(позиция ") != std::string::npos);
    return 0;
  }
  for (json::Indent indent : {json::Indent::kTwoSpaces, json::Indent::kNone}) {
    std::string written = json::Write(*v, indent);
    auto again = json::Parse(written);
    VT_FUZZ_CHECK(again.has_value());
    VT_FUZZ_CHECK(Same(*again, *v));
  }
  return 0;
}
