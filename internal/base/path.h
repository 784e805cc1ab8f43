// Lexical path helpers (no file-system access).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vantrell::base {

// Repeated "/" collapse, "." elements go, "x/.." folds, ".." above "/" is dropped, leading
// ".." of a relative path is kept, no trailing "/", "" gives ".".
std::string CleanPath(std::string_view p);
// Joins the non-empty parts with "/" and cleans; all empty gives "".
std::string JoinPath(std::initializer_list<std::string_view> parts);
std::string JoinPath(std::string_view a, std::string_view b);
// The last element ("" → ".", trailing "/" stripped, only slashes → "/").
std::string BaseName(std::string_view p);
// All but the last element, cleaned ("" → ".", "/a" → "/").
std::string DirName(std::string_view p);
bool IsAbsPath(std::string_view p);
// The relative path from `base` to `target` (both cleaned first); fails when one is absolute
// and the other not, or when `base` holds ".." that cannot be resolved.
Result<std::string> RelPath(std::string_view base, std::string_view target);
// The extension of the base name, with the dot ("a.tar.gz" → ".gz"; none → "").
std::string Ext(std::string_view p);

}  // namespace vantrell::base
