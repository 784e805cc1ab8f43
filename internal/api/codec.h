// Typed values to and from JSON for the front-end bridge: arguments are read with the
// reader rules of the program's JSON files (a null keeps the default, a wrong type is an
// error naming the value) and results are written with the same keys every time.
//
// A record type takes part by declaring, in its own namespace (found by argument lookup):
//   base::json::Value ToJson(const Record&);
//   base::Status FromJson(const base::json::Value&, std::string_view path, Record&);
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace vantrell::api {

namespace json = base::json;

// A text the caller must give: null is a wrong type here, where a plain text reads it as "".
struct RequiredText {
  std::string value;
};
base::Status FromJson(const json::Value& v, std::string_view path, RequiredText& out);

// The field path of element `i` of the list at `path` ("rules[2]").
std::string ElementPath(std::string_view path, size_t i);
// The field path of key `key` below `path` ("proxy.port").
std::string FieldPath(std::string_view path, std::string_view key);

inline json::Value ToJson(std::nullptr_t) { return nullptr; }
inline json::Value ToJson(const std::string& s) { return json::Value(s); }
inline json::Value ToJson(std::string_view s) { return json::Value(boost::json::string(s)); }
inline json::Value ToJson(const char* s) { return ToJson(std::string_view(s)); }
inline json::Value ToJson(bool b) { return json::Value(b); }
template <std::integral T>
requires(!std::same_as<T, bool>) json::Value ToJson(T n) {
  if constexpr (std::is_signed_v<T>) {
    return json::Value(static_cast<int64_t>(n));
  } else {
    return json::Value(static_cast<uint64_t>(n));
  }
}
inline json::Value ToJson(double d) { return json::Value(d); }
inline json::Value ToJson(const json::Value& v) { return v; }
inline json::Value ToJson(json::Value&& v) { return std::move(v); }

template <typename T>
json::Value ToJson(const std::vector<T>& list);
template <typename T>
json::Value ToJson(const std::optional<T>& v);
template <typename T>
json::Value ToJson(const std::map<std::string, T>& m);

template <typename T>
json::Value ToJson(const std::vector<T>& list) {
  json::Array a;
  a.reserve(list.size());
  for (const T& item : list) a.push_back(ToJson(item));
  return a;
}

template <typename T>
json::Value ToJson(const std::optional<T>& v) {
  if (!v) return nullptr;
  return ToJson(*v);
}

// Keys in byte order, as std::map holds them.
template <typename T>
json::Value ToJson(const std::map<std::string, T>& m) {
  json::Object o;
  o.reserve(m.size());
  for (const auto& [k, v] : m) o.emplace(k, ToJson(v));
  return o;
}

base::Status FromJson(const json::Value& v, std::string_view path, std::string& out);
base::Status FromJson(const json::Value& v, std::string_view path, bool& out);
base::Status FromJson(const json::Value& v, std::string_view path, int64_t& out);
base::Status FromJson(const json::Value& v, std::string_view path, int32_t& out);
base::Status FromJson(const json::Value& v, std::string_view path, double& out);
base::Status FromJson(const json::Value& v, std::string_view path, json::Value& out);

template <typename T>
base::Status FromJson(const json::Value& v, std::string_view path, std::vector<T>& out);
template <typename T>
base::Status FromJson(const json::Value& v, std::string_view path, std::optional<T>& out);

// A list replaces the default whole; null keeps it.
template <typename T>
base::Status FromJson(const json::Value& v, std::string_view path, std::vector<T>& out) {
  if (v.is_null()) return base::Ok();
  if (!v.is_array()) return base::Fail(json::TypeError(path, v, "массив"));
  std::vector<T> items;
  items.reserve(v.get_array().size());
  size_t i = 0;
  for (const json::Value& e : v.get_array()) {
    T item{};
    VT_RETURN_IF_ERROR(FromJson(e, ElementPath(path, i), item));
    items.push_back(std::move(item));
    ++i;
  }
  out = std::move(items);
  return base::Ok();
}

// Null gives nothing; any other value is decoded.
template <typename T>
base::Status FromJson(const json::Value& v, std::string_view path, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return base::Ok();
  }
  T item{};
  VT_RETURN_IF_ERROR(FromJson(v, path, item));
  out = std::move(item);
  return base::Ok();
}

// Reads one field of an object through FromJson: a missing or null key keeps `out`.
template <typename T>
base::Status ReadField(const json::ObjectReader& r, std::string_view key, T& out) {
  const json::Value* v = r.Find(key);
  if (v == nullptr) return base::Ok();
  return FromJson(*v, r.KeyPath(key), out);
}

}  // namespace vantrell::api
