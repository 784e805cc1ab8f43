// Reading typed fields out of parsed values, with Russian messages that name the field.
#include "internal/base/json.h"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "internal/base/text.h"

namespace vantrell::base::json {
namespace {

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
