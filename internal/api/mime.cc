#include "internal/api/mime.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "internal/base/text.h"

namespace vantrell::api {
namespace {

constexpr std::pair<std::string_view, std::string_view> kBuiltin[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

std::string Essence(std::string_view type) {
  std::string_view e = type.substr(0, type.find(';'));
  return base::AsciiLower(base::TrimSpace(e));
}

}  // namespace

MimeTypes MimeTypes::FromTable(std::string_view system_table) {
  MimeTypes m;
  auto add = [&](std::string ext, std::string type, bool replace) {
    std::string essence = Essence(type);
    auto& exts = m.by_type_[essence];
    if (std::find(exts.begin(), exts.end(), ext) == exts.end()) exts.push_back(ext);
    if (replace) {
      m.by_extension_[ext] = std::move(type);
    } else {
      m.by_extension_.emplace(std::move(ext), std::move(type));
    }
  };
  for (const auto& [ext, type] : kBuiltin) add(std::string(ext), std::string(type), true);
  std::istringstream in{std::string(system_table)};
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = base::TrimSpace(line);
    if (l.empty() || l.front() == '#') continue;
    std::istringstream fields{std::string(l)};
    std::string type, ext;
    fields >> type;
    if (type.find('/') == std::string::npos) continue;
    while (fields >> ext) {
      if (ext.front() == '#') break;
      add("." + base::AsciiLower(ext), base::AsciiLower(type), false);
    }
  }
  for (auto& [type, exts] : m.by_type_) std::sort(exts.begin(), exts.end());
  return m;
}

const MimeTypes& MimeTypes::System() {
  static const MimeTypes* types = [] {
    std::ifstream in("/etc/mime.types");
    std::stringstream s;
    if (in) s << in.rdbuf();
    return new MimeTypes(FromTable(s.str()));
  }();
  return *types;
}

std::string MimeTypes::TypeByExtension(std::string_view extension) const {
  auto it = by_extension_.find(base::AsciiLower(extension));
  return it == by_extension_.end() ? std::string() : it->second;
}

std::vector<std::string> MimeTypes::ExtensionsByType(std::string_view media_type) const {
  auto it = by_type_.find(media_type);
  return it == by_type_.end() ? std::vector<std::string>() : it->second;
}

}  // namespace vantrell::api
