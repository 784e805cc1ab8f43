// A file chosen in the system's file dialog, described for the page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/api/codec.h"
#include "internal/base/error.h"

namespace vantrell::api {

struct ChosenFile {
  std::string path;
  std::string name;
  int64_t size = 0;
  std::string content_type;  // "contentType"
};

json::Value ToJson(const ChosenFile& f);

// The media type for a file name: the lookup of its extension (the part from the last "."
// after the last "/", lower-cased); empty without an extension.
using MimeLookup = std::function<std::string(std::string_view extension)>;
// The system's table (MimeTypes::System).
std::string SystemMimeLookup(std::string_view extension);
// The table of mock body files, so that a chosen body gets the type its answer will carry.
std::string BodyMimeLookup(std::string_view extension);
std::string ContentTypeOf(std::string_view path, const MimeLookup& lookup);

// Examines the file, following symbolic links: its path, last path element, size and a
// content type from its name. Failure: "прочитать выбранный файл: ..."; anything but a
// regular file: "«NAME» — не файл".
base::Result<ChosenFile> DescribeChosenFile(std::string_view path,
                                            const MimeLookup& lookup = BodyMimeLookup);

}  // namespace vantrell::api
