#include "internal/api/codec.h"

#include <fmt/format.h>

namespace vantrell::api {

std::string ElementPath(std::string_view path, size_t i) { return fmt::format("{}[{}]", path, i); }

std::string FieldPath(std::string_view path, std::string_view key) {
  if (path.empty()) return std::string(key);
  return fmt::format("{}.{}", path, key);
}

base::Status FromJson(const json::Value& v, std::string_view path, std::string& out) {
  if (v.is_null()) return base::Ok();
  VT_ASSIGN_OR_RETURN(out, json::AsString(v, path));
  return base::Ok();
}

base::Status FromJson(const json::Value& v, std::string_view path, RequiredText& out) {
  if (!v.is_string()) return base::Fail(json::TypeError(path, v, "строка"));
  out.value = std::string(v.get_string());
  return base::Ok();
}

base::Status FromJson(const json::Value& v, std::string_view path, bool& out) {
  if (v.is_null()) return base::Ok();
  VT_ASSIGN_OR_RETURN(out, json::AsBool(v, path));
  return base::Ok();
}

base::Status FromJson(const json::Value& v, std::string_view path, int64_t& out) {
  if (v.is_null()) return base::Ok();
  VT_ASSIGN_OR_RETURN(out, json::AsInt64(v, path));
  return base::Ok();
}

base::Status FromJson(const json::Value& v, std::string_view path, int32_t& out) {
  if (v.is_null()) return base::Ok();
  VT_ASSIGN_OR_RETURN(int64_t n, json::AsInt64(v, path));
  if (!std::in_range<int32_t>(n)) {
    if (path.empty()) return base::Fail(base::Errorf("число {} вне диапазона", n));
    return base::Fail(base::Errorf("поле «{}»: число {} вне диапазона", path, n));
  }
  out = static_cast<int32_t>(n);
  return base::Ok();
}

base::Status FromJson(const json::Value& v, std::string_view path, double& out) {
  if (v.is_null()) return base::Ok();
  VT_ASSIGN_OR_RETURN(out, json::AsDouble(v, path));
  return base::Ok();
}

base::Status FromJson(const json::Value& v, std::string_view, json::Value& out) {
  out = v;
  return base::Ok();
}

}  // namespace vantrell::api
