#include "internal/desktop/web_view.h"

#include <sys/stat.h>

#include <algorithm>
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
  std::shared_ptr<api::BodyUploads> uploads;
};

constexpr size_t kUploadStep = size_t{1} << 20;

// Finishes `request` with `body` and the page's headers.
void Answer(WebKitURISchemeRequest* request, guint status, std::string body, const char* type) {
  const auto size = static_cast<gint64>(body.size());
  auto* held = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); },
                                             held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void AnswerText(WebKitURISchemeRequest* request, guint status, std::string_view text) {
  Answer(request, status, std::string(text), "text/plain; charset=utf-8");
}

// One upload being read: the body arrives through a stream, read on the main loop in steps so
// that the window stays responsive, and appended to room reserved up front.
struct UploadRead {
  WebKitURISchemeRequest* request;  // held
  GInputStream* stream;             // held
  std::shared_ptr<api::BodyUploads> uploads;
  std::string bytes;
  std::unique_ptr<char[]> step{new char[kUploadStep]};

  ~UploadRead() {
    g_object_unref(stream);
    g_object_unref(request);
  }
};

void ReadUploadStep(UploadRead* u);

void UploadStepRead(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<UploadRead> u(static_cast<UploadRead*>(data));
  GError* err = nullptr;
  gssize n = g_input_stream_read_finish(u->stream, result, &err);
  if (n < 0) {
    std::string text = std::string("не удалось принять тело запроса: ") +
                       (err != nullptr ? err->message : "ошибка чтения");
    if (err != nullptr) g_error_free(err);
    AnswerText(u->request, 500, text);
    return;
  }
  if (n == 0) {
    auto key = u->uploads->Put(std::move(u->bytes));
    if (!key) {
      AnswerText(u->request, 413, api::BodyUploads::TooLarge());
      return;
    }
    Answer(u->request, 200, api::BodyUploads::KeyReply(*key), "application/json");
    return;
  }
  if (u->bytes.size() + static_cast<size_t>(n) > api::BodyUploads::kMaxBody) {
    AnswerText(u->request, 413, api::BodyUploads::TooLarge());
    return;
  }
  u->bytes.append(u->step.get(), static_cast<size_t>(n));
  ReadUploadStep(u.release());
}

void ReadUploadStep(UploadRead* u) {
  g_input_stream_read_async(u->stream, u->step.get(), kUploadStep, G_PRIORITY_DEFAULT, nullptr,
                            UploadStepRead, u);
}

// The room to reserve for a body: its declared length, or the most that the page's text of
// "chars" UTF-16 units can take in UTF-8 (3 bytes each), within the limit. Reserved room that
// the body does not fill is never touched.
size_t UploadRoom(std::string_view uri, goffset declared) {
  if (declared > 0) return static_cast<size_t>(declared);
  size_t q = uri.find("?chars=");
  if (q == std::string_view::npos) return 0;
  size_t chars = 0;
  for (char c : uri.substr(q + 7)) {
    if (c < '0' || c > '9' || chars > api::BodyUploads::kMaxBody) break;
    chars = chars * 10 + static_cast<size_t>(c - '0');
  }
  return std::min(chars * 3, api::BodyUploads::kMaxBody);
}

// "POST /upload" of the page: the body kept under a key that the page's next call names.
// Only the page's own origin may upload (a request that says where it comes from must say
// the app).
void ReceiveUpload(WebKitURISchemeRequest* request, const ViewData& d) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin =
      headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (origin != nullptr && std::string_view(origin) != kOrigin) {
    AnswerText(request, 403, "чужой источник запроса");
    return;
  }
  goffset declared = headers != nullptr ? soup_message_headers_get_content_length(headers) : 0;
  if (declared > 0 && static_cast<uint64_t>(declared) > api::BodyUploads::kMaxBody) {
    AnswerText(request, 413, api::BodyUploads::TooLarge());
    return;
  }
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) {  // no body at all: an empty one
    auto key = d.uploads->Put(std::string());
    Answer(request, 200, api::BodyUploads::KeyReply(*key), "application/json");
    return;
  }
  auto* u = new UploadRead{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), stream, d.uploads};
  u->bytes.reserve(UploadRoom(webkit_uri_scheme_request_get_uri(request), declared));
  ReadUploadStep(u);
}

void ServeAsset(WebKitURISchemeRequest* request, gpointer data) {
  const ViewData& d = *static_cast<ViewData*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
    if (uri != nullptr && AtOrigin(uri, kOrigin) && std::string_view(method) == "POST" &&
        std::string_view(webkit_uri_scheme_request_get_path(request)) == api::kUploadPath &&
        d.uploads) {
      ReceiveUpload(request, d);
      return;
    }
    AnswerText(request, 405, "метод не поддерживается");
    return;
  }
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
  auto* data = new ViewData{options.assets, options.open_link, options.uploads};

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
