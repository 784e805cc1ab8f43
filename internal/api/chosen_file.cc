#include "internal/api/chosen_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "internal/api/mime.h"
#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/base/text.h"
#include "internal/platform/storage/vault/mock_body.h"

namespace vantrell::api {

json::Value ToJson(const ChosenFile& f) {
  json::Object o;
  o.emplace("path", f.path);
  o.emplace("name", f.name);
  o.emplace("size", f.size);
  o.emplace("contentType", f.content_type);
  return o;
}

std::string SystemMimeLookup(std::string_view extension) {
  return MimeTypes::System().TypeByExtension(extension);
}

std::string BodyMimeLookup(std::string_view extension) {
  return platform::storage::vault::BodyContentType(extension);
}

std::string ContentTypeOf(std::string_view path, const MimeLookup& lookup) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "";
  }
  return lookup ? lookup(base::AsciiLower(path.substr(dot))) : std::string();
}

base::Result<ChosenFile> DescribeChosenFile(std::string_view path, const MimeLookup& lookup) {
  std::string p(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    return base::Fail(base::Wrap("прочитать выбранный файл", base::PathError("stat", p, errno)));
  }
  std::string name = base::BaseName(p);
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("«{}» — не файл", name));
  ChosenFile f;
  f.path = p;
  f.name = std::move(name);
  f.size = static_cast<int64_t>(st.st_size);
  f.content_type = ContentTypeOf(p, lookup);
  return f;
}

}  // namespace vantrell::api
