#include "internal/api/filename.h"

#include <map>
#include <vector>

#include "internal/base/text.h"
#include "internal/domain/traffic/body.h"

namespace vantrell::api {
namespace {

const std::map<std::string_view, std::string_view>& MediaTypeExtensions() {
  static const auto* table = new std::map<std::string_view, std::string_view>{
      {"application/json", ".json"},
      {"application/xml", ".xml"},
      {"text/xml", ".xml"},
      {"text/html", ".html"},
      {"text/plain", ".txt"},
      {"text/css", ".css"},
      {"text/csv", ".csv"},
      {"application/javascript", ".js"},
      {"application/x-javascript", ".js"},
      {"application/pdf", ".pdf"},
      {"application/zip", ".zip"},
      {"application/x-www-form-urlencoded", ".txt"},
      {"image/png", ".png"},
      {"image/jpeg", ".jpg"},
      {"image/gif", ".gif"},
      {"image/webp", ".webp"},
      {"image/svg+xml", ".svg"},
      {"image/x-icon", ".ico"},
      {"image/vnd.microsoft.icon", ".ico"},
  };
  return *table;
}

const std::map<std::string_view, std::string_view>& KindExtensions() {
  static const auto* table = new std::map<std::string_view, std::string_view>{
      {"json", ".json"}, {"xml", ".xml"},   {"html", ".html"},  {"text", ".txt"},
      {"form", ".txt"},  {"image", ".img"}, {"binary", ".bin"},
  };
  return *table;
}

bool Kept(char32_t r) {
  return base::IsLetter(r) || base::IsNumber(r) || r == '.' || r == '_' || r == '-';
}

bool Outer(char c) { return c == '-' || c == '.' || c == '_'; }

}  // namespace

std::string FlattenPath(std::string_view path) {
  std::string_view p = path.substr(0, path.find('?'));
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "";
  std::string out;
  bool in_run = false;
  for (size_t i = 0; i < p.size();) {
    char32_t r;
    size_t w = base::DecodeRune(p, i, &r);
    if (p[i] == '/') {
      out += '_';
      in_run = false;
    } else if (w == 1 && r == base::kReplacementChar) {  // an invalid byte
      if (!in_run) out += '-';
      in_run = true;
    } else if (Kept(r)) {
      out.append(p.substr(i, w));
      in_run = false;
    } else {
      if (!in_run) out += '-';
      in_run = true;
    }
    i += w;
  }
  size_t start = 0, end = out.size();
  while (start < end && Outer(out[start])) ++start;
  while (end > start && Outer(out[end - 1])) --end;
  out = out.substr(start, end - start);
  size_t count = base::RuneCount(out);
  if (count > 120) {
    std::string_view head = base::TruncateRunes(out, 59);
    // The last 60 characters: skip all but them from the front.
    std::string_view tail = out;
    for (size_t skip = count - 60; skip > 0; --skip) {
      size_t w = base::DecodeRune(tail, 0, nullptr);
      tail.remove_prefix(w);
    }
    out = std::string(head) + "_" + std::string(tail);
  }
  return out;
}

std::string ExtensionFor(std::string_view media_type, std::string_view kind,
                         const MimeTypes& types) {
  domain::traffic::ContentType ct = domain::traffic::ParseContentType(media_type);
  std::string essence = ct.parsed ? ct.essence : std::string(media_type);
  essence = base::AsciiLower(base::TrimSpace(essence));
  const auto& table = MediaTypeExtensions();
  if (auto it = table.find(essence); it != table.end()) return std::string(it->second);
  if (!essence.empty()) {
    std::vector<std::string> registered = types.ExtensionsByType(essence);
    if (!registered.empty()) return registered.front();
  }
  const auto& kinds = KindExtensions();
  if (auto it = kinds.find(kind); it != kinds.end()) return std::string(it->second);
  return ".bin";
}

std::string SuggestFileName(std::string_view path, std::string_view media_type,
                            std::string_view kind, const MimeTypes& types) {
  std::string base = FlattenPath(path);
  std::string ext = ExtensionFor(media_type, kind, types);
  if (base.empty()) return "body" + ext;
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) {
    std::string own = base.substr(dot);
    if (base::EqualFold(own, ext) || ext == ".bin" || ext == ".img" || ext == ".txt") return base;
    base.erase(dot);
  }
  return base + ext;
}

}  // namespace vantrell::api
