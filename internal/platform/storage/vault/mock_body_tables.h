// The lookup tables of mock body files: media type to file extension, and the extensions
// whose files are shown and edited as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrell::platform::storage::vault {

// The extension (with its dot) for a lower-case media type without parameters, from the
// fixed table of 19 types; nothing for a type not in it.
std::optional<std::string_view> MediaTypeExtension(std::string_view media_type);

// Whether a lower-case extension (with its dot) is one of the 11 text body extensions.
bool IsTextBodyExtension(std::string_view extension);

// The media type for a lower-case extension (with its dot): the first type of the table
// above that maps to it, or one of ".jpeg", ".htm", ".md", ".yaml", ".yml"; textual types
// carry "; charset=utf-8". Empty for an unknown extension.
std::string ExtensionMediaType(std::string_view extension);

}  // namespace vantrell::platform::storage::vault
