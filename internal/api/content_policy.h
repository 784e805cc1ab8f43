// How the front end's files are served: their content types and the Content-Security-Policy
// of its pages. The policy is the same in the desktop window and in the test harness's browser:
// scripts, styles, fonts, frames and connections only from the page's own origin, images also as
// data: addresses, inline styles allowed (the components set them), inline scripts never.
#pragma once

#include <string>
#include <string_view>

namespace vantrell::api {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";

// The policy with "connect-src 'self' <extra>" added, for a transport whose bridge lives at
// another address than the page (the harness's WebSocket: "ws://127.0.0.1:PORT").
std::string ContentSecurityPolicyWith(std::string_view connect_src);

// The Content-Type of a front-end file by its extension ("/assets/app.js" gives
// "text/javascript; charset=utf-8", which module scripts need); application/octet-stream for
// the unknown.
std::string_view AssetContentType(std::string_view path);

}  // namespace vantrell::api
