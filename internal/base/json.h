// JSON in the program's file conventions, over Boost.JSON's value types.
//
// Writing: two-space indentation (or compact), keys in the object's insertion order (build
// maps from sorted containers), "<", ">", "&", U+2028 and U+2029 escaped as \u003c-style
// lower-case escapes, other control characters as \n \r \t or \u00XX, invalid UTF-8
// replaced by U+FFFD, numbers in their shortest exact form (no exponent between 1e-6 and
// 1e21).
//
// Reading: the whole text must be one value with only white space after it; nesting up to
// 10000 levels; the last duplicate key wins; invalid UTF-8 in strings becomes U+FFFD.
// Decoding onto records: unknown keys are ignored, a missing or null key keeps the default,
// a wrong JSON type is an error naming the key, an exact key match wins, otherwise the
// first key equal ignoring case.
//
// Error texts (stable; callers wrap them, e.g. "разобрать settings.json: …"):
//   syntax:       неверный JSON: <что не так> (позиция N)   — N is the byte offset of the fault
//   wrong type:   поле «proxy.port»: неверный тип (ожидается целое число, получена строка)
//   out of range: поле «proxy.port»: число 70000000000 вне диапазона
// Without a key path (a top-level value) the "поле «…»: " prefix is left out. Integer
// fields take only integer literals: 8080.0 and 1e4 are "число с плавающей точкой".
// Numbers: integer literals read as int64 (uint64 above its range, double above that);
// literals with a fraction or exponent read as double; a double overflow is an error and an
// underflow reads as 0. A lone \u surrogate escape reads as U+FFFD.
// Lists and maps replace the default whole; a null element or map value reads as "" / false.
// Parse and Write keep their own stacks; destroying a deeply nested Value is Boost's own
// recursive destructor (about 50 bytes of stack a level in release builds).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "internal/base/error.h"

namespace vantrell::base::json {

using Value = boost::json::value;
using Object = boost::json::object;
using Array = boost::json::array;

enum class Indent { kNone, kTwoSpaces };

std::string Write(const Value& v, Indent indent = Indent::kTwoSpaces);
void WriteTo(std::string& out, const Value& v, Indent indent = Indent::kTwoSpaces);
// One JSON string literal with the writer's escapes.
void WriteString(std::string& out, std::string_view s);

Result<Value> Parse(std::string_view text);

// Reads the fields of one JSON object onto a record. `path` prefixes key names in errors
// ("proxy" makes errors name "proxy.port").
class ObjectReader {
 public:
  // `v` must be an object or null (null: every field keeps its default).
  static Result<ObjectReader> Of(const Value& v, std::string path = "");

  // The value for `key`: the exact key, else the first key equal ignoring case (of the
  // last duplicates); nullptr when missing or null.
  const Value* Find(std::string_view key) const;

  Status Read(std::string_view key, std::string& out) const;
  Status Read(std::string_view key, bool& out) const;
  Status Read(std::string_view key, int64_t& out) const;
  Status Read(std::string_view key, int32_t& out) const;
  Status Read(std::string_view key, uint64_t& out) const;
  Status Read(std::string_view key, double& out) const;
  Status Read(std::string_view key, std::vector<std::string>& out) const;
  Status Read(std::string_view key, std::map<std::string, std::string>& out) const;
  Status Read(std::string_view key, std::map<std::string, bool>& out) const;
  // A nested object: a reader for it (an absent or null key gives a reader with no fields).
  Result<ObjectReader> Object(std::string_view key) const;
  // An array: its elements (absent or null gives an empty list and `present` false).
  Result<std::vector<const Value*>> Array(std::string_view key, bool* present = nullptr) const;

  // The full key name used in errors ("proxy.port").
  std::string KeyPath(std::string_view key) const;
  const std::string& path() const { return path_; }

 private:
  ObjectReader(const boost::json::object* obj, std::string path) : obj_(obj), path_(std::move(path)) {}
  const boost::json::object* obj_ = nullptr;
  std::string path_;
};

// The error for a value of the wrong JSON type at `key_path`.
Error TypeError(std::string_view key_path, const Value& got, std::string_view want);
// Conversions of single values with the same rules (key_path only names the value in errors).
Result<std::string> AsString(const Value& v, std::string_view key_path);
Result<bool> AsBool(const Value& v, std::string_view key_path);
Result<int64_t> AsInt64(const Value& v, std::string_view key_path);
Result<double> AsDouble(const Value& v, std::string_view key_path);

}  // namespace vantrell::base::json
