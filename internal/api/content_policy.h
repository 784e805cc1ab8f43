// The Content-Security-Policy of the front end's assets. The page only ever runs its own
// bundled scripts and styles; images may also be data addresses (QR codes, previews).
// A transport that carries the bridge over the network adds its own address as connect-src.
#pragma once

#include <string_view>

namespace vantrell::api {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";

}  // namespace vantrell::api
