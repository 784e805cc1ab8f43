// The web view of the main window: the app's own scheme serving the embedded front end
// with the page policy, WebKit's storage in our per-user folders, and a navigation policy
// that keeps the view on the app: every navigation and new window elsewhere is refused, and
// http, https and mailto links go to the system browser instead. The page's uploads of
// request bodies ("POST /upload" at its origin) go to the options' body uploads.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/api/body_uploads.h"
#include "internal/base/error.h"
#include "internal/desktop/assets.h"

namespace vantrell::desktop {

inline constexpr const char* kScheme = "vantrell";
inline constexpr const char* kOrigin = "vantrell://app";
inline constexpr const char* kStartPage = "vantrell://app/";

// The page's own background in each theme (the canvas colour of the front end's design
// tokens): the view and its window show it until the page has drawn, so that no frame of
// another shade comes first.
inline constexpr GdkRGBA kCanvasLight{0xfb / 255.0f, 0xf8 / 255.0f, 0xf2 / 255.0f, 1.0f};
inline constexpr GdkRGBA kCanvasDark{0x17 / 255.0f, 0x1a / 255.0f, 0x1b / 255.0f, 1.0f};

struct WebViewOptions {
  Assets assets{FileTable{}};
  bool dev = false;                 // developer extras, and the page's console on the console
  bool dark = false;                // the page is drawn in the dark theme from its first frame
  std::string data_dir, cache_dir;  // WebKit's storage; made 0700
  std::function<void(std::string_view link)> open_link;
  // Where the page's uploads of request bodies go ("POST /upload"); none refuses them.
  std::shared_ptr<api::BodyUploads> uploads;
};

// A new web view (a floating reference, as widgets are made). The assets must outlive it.
base::Result<WebKitWebView*> NewWebView(const WebViewOptions& options);

// Whether a link leaving the app goes to the system browser: http, https or mailto.
bool HandedToBrowser(std::string_view uri);

}  // namespace vantrell::desktop
