#include "internal/platform/storage/vault/mock_body_tables.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vantrell::platform::storage::vault {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kMediaTypeExtensions = {{
    {"application/json", ".json"},
    {"application/problem+json", ".json"},
    {"application/xml", ".xml"},
    {"text/xml", ".xml"},
    {"text/html", ".html"},
    {"text/plain", ".txt"},
    {"text/css", ".css"},
    {"text/csv", ".csv"},
    {"text/javascript", ".js"},
    {"application/javascript", ".js"},
    {"image/png", ".png"},
    {"image/jpeg", ".jpg"},
    {"image/gif", ".gif"},
    {"image/webp", ".webp"},
    {"image/svg+xml", ".svg"},
    {"image/x-icon", ".ico"},
    {"application/pdf", ".pdf"},
    {"application/zip", ".zip"},
    {"application/octet-stream", ".bin"},
}};

constexpr std::array<std::string_view, 11> kTextBodyExtensions = {
    ".json", ".xml", ".html", ".txt", ".css", ".csv", ".js", ".svg", ".md", ".yaml", ".yml",
};

// Extensions the body editor knows that the table above does not name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kExtraExtensionTypes = {{
    {".jpeg", "image/jpeg"},
    {".htm", "text/html"},
    {".md", "text/markdown"},
    {".yaml", "application/yaml"},
    {".yml", "application/yaml"},
}};

std::string WithCharset(std::string_view type) {
  std::string out(type);
  if (type.starts_with("text/")) out += "; charset=utf-8";
  return out;
}

}  // namespace

std::string ExtensionMediaType(std::string_view extension) {
  for (const auto& [type, ext] : kMediaTypeExtensions) {
    if (ext == extension) return WithCharset(type);
  }
  for (const auto& [ext, type] : kExtraExtensionTypes) {
    if (ext == extension) return WithCharset(type);
  }
  return "";
}

std::optional<std::string_view> MediaTypeExtension(std::string_view media_type) {
  for (const auto& [type, ext] : kMediaTypeExtensions) {
    if (type == media_type) return ext;
  }
  return std::nullopt;
}

bool IsTextBodyExtension(std::string_view extension) {
  return std::find(kTextBodyExtensions.begin(), kTextBodyExtensions.end(), extension) !=
         kTextBodyExtensions.end();
}

}  // namespace vantrell::platform::storage::vault
