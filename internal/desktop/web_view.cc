#include "internal/desktop/web_view.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "internal/api/content_policy.h"
#include "internal/base/syserr.h"
#include "internal/base/text.h"
#include "internal/desktop/web_bridge.h"

namespace vantrell::desktop {
namespace {

struct ViewData {
  Assets assets;
  std::function<void(std::string_view)> open_link;
};

void ServeAsset(WebKitURISchemeRequest* request, gpointer data) {
  const ViewData& d = *static_cast<ViewData*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<Asset> asset;
  if (uri != nullptr && AtOrigin(uri, kOrigin)) {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path.find('%') == std::string_view::npos) asset = d.assets.Find(path);
  }
  if (!asset) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "не найдено");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The bytes are embedded in the program: the stream reads them in place.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  std::string type(asset->content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(api::kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses keep WebKit's own decision
  }
  const ViewData& d = *static_cast<ViewData*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri == nullptr ? std::string_view() : std::string_view(uri);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && AtOrigin(target, kOrigin)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (HandedToBrowser(target) && d.open_link) d.open_link(target);
  return TRUE;
}

base::Status MakePrivateDir(const std::string& dir) {
  VT_RETURN_IF_ERROR(base::MkdirAll(dir, 0700));
  if (::chmod(dir.c_str(), 0700) != 0) return base::Fail(base::PathError("chmod", dir, errno));
  return base::Ok();
}

}  // namespace

bool HandedToBrowser(std::string_view uri) {
  size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = base::AsciiLower(uri.substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

base::Result<WebKitWebView*> NewWebView(const WebViewOptions& options) {
  VT_RETURN_IF_ERROR(MakePrivateDir(options.data_dir));
  VT_RETURN_IF_ERROR(MakePrivateDir(options.cache_dir));
  auto* data = new ViewData{options.assets, options.open_link};

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, ServeAsset, data, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitNetworkSession* session =
      webkit_network_session_new(options.data_dir.c_str(), options.cache_dir.c_str());
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options.dev ? TRUE : FALSE);
  // The developer mode logs to the console: the page's console messages go there too.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.dev ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (options.dark) {
    // The page's first frame already in the dark theme: its own settings call confirms it
    // later, and a light page never flashes up meanwhile.
    WebKitUserScript* theme =
        webkit_user_script_new("document.documentElement.setAttribute('data-theme', 'dark');",
                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, theme);
    webkit_user_script_unref(theme);
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "network-session", session, "settings", settings,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_object_unref(session);
  // The view holds the context; the scheme's data lives as long as the context.
  g_object_set_data_full(G_OBJECT(context), "vantrell-view-data", data,
                         [](gpointer p) { delete static_cast<ViewData*>(p); });
  g_object_unref(context);

  // Before the page has drawn, the view shows the canvas colour of the theme it will have.
  const GdkRGBA background = options.dark ? kCanvasDark : kCanvasLight;
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(DecidePolicy), data);
  return view;
}

}  // namespace vantrell::desktop
