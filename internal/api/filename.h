// The file name proposed when a stored body is saved to a file.
#pragma once

#include <string>
#include <string_view>

#include "internal/api/mime.h"

namespace vantrell::api {

// A name from the exchange's path, with an extension from the media type or the kind.
std::string SuggestFileName(std::string_view path, std::string_view media_type,
                            std::string_view kind, const MimeTypes& types = MimeTypes::System());
// The path before "?", without outer "/", "/" as "_", other runs of characters that are not
// letters, numbers, ".", "_" or "-" as one "-", without outer "-", "." and "_"; at most 120
// characters (the first 59, "_", the last 60).
std::string FlattenPath(std::string_view path);
// The extension for a media type: the export table, then the system's database (the first
// of its extensions in ascending order), then the kind's table, else ".bin".
std::string ExtensionFor(std::string_view media_type, std::string_view kind,
                         const MimeTypes& types = MimeTypes::System());

}  // namespace vantrell::api
