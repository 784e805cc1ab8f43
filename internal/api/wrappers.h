// The page's call wrappers, written from the method registry.
#pragma once

#include <string>

namespace vantrell::api {

// Where the generated wrappers live in the source tree, relative to its root.
inline constexpr const char* kWrappersPath = "frontend/src/api/generated.js";

// The JavaScript module with the method identifiers and one wrapper per method.
std::string GenerateWrappers();

}  // namespace vantrell::api
