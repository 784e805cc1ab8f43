// File extensions and media types: a small built-in table for the common web types, then
// the system's MIME-type database (/etc/mime.types).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantrell::api {

class MimeTypes {
 public:
  // The built-in table and the types of mime.types-format `system_table`.
  static MimeTypes FromTable(std::string_view system_table);
  // The built-in table and /etc/mime.types when it can be read; loaded once.
  static const MimeTypes& System();

  // The media type for an extension with its dot (".png"), compared without case; empty
  // when unknown. Textual built-in types carry "; charset=utf-8".
  std::string TypeByExtension(std::string_view extension) const;
  // The extensions registered for a lower-case media type without parameters, each with its
  // dot, in ascending order; empty when none.
  std::vector<std::string> ExtensionsByType(std::string_view media_type) const;

 private:
  std::map<std::string, std::string, std::less<>> by_extension_;
  std::map<std::string, std::vector<std::string>, std::less<>> by_type_;
};

}  // namespace vantrell::api
