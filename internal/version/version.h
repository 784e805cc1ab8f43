// What the build fixes: the program's version and the update feed it trusts. One definition
// in one object, so that a second executable of the same objects may carry another version.
#pragma once

#include <string_view>

namespace vantrell::version {

// "0.9.0": the project's version, as stamped in the file's ".vantrell.version" section (set
// at the first step of the start: not for other constants' initialisers).
extern const std::string_view kVersion;
// The folder address of the update feed; empty when the build names none.
extern const std::string_view kFeedAddress;
// The update-signing public keys (base64 texts) separated by spaces; empty when none.
extern const std::string_view kFeedKeys;

}  // namespace vantrell::version
