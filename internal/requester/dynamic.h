// The dynamic variables every resolver of the request executor and of curl export asks for
// names beginning with "$"; each occurrence is computed afresh.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrell::requester {

// "$uuid": a new version-4 UUID; "$timestamp": Unix seconds; "$isoTimestamp": local time in
// RFC 3339 with whole seconds; "$randomInt": 0 to 999 from the cryptographic source. Any
// other name: nothing.
std::optional<std::string> Dynamic(std::string_view name);

}  // namespace vantrell::requester
