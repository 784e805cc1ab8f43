// How the front end's files are served: their content types, and the Content-Security-Policy
// of its assets. The page only ever runs its own
// bundled scripts and styles; images may also be data addresses (QR codes, previews).
// A transport that carries the bridge over the network adds its own address as connect-src.
#pragma once

#include <string_view>

namespace vantrell::api {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";

// The Content-Type of a front-end file by its extension ("/assets/app.js" gives
// "text/javascript; charset=utf-8", which module scripts need); application/octet-stream for
// the unknown.
std::string_view AssetContentType(std::string_view path);

}  // namespace vantrell::api
