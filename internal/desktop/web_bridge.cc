#include "internal/desktop/web_bridge.h"

#include <jsc/jsc.h>

#include <atomic>
#include <memory>
#include <optional>

#include "internal/api/protocol.h"
#include "internal/base/json.h"
#include "internal/desktop/weak.h"

namespace vantrell::desktop {

namespace json = base::json;
namespace protocol = api::protocol;

bool AtOrigin(std::string_view uri, std::string_view origin) {
  if (uri.size() < origin.size() || uri.substr(0, origin.size()) != origin) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

// What the main thread keeps: the view and the replies still owed to the page.
struct WebBridge::State {
  std::shared_ptr<MainQueue> queue;
  std::string origin;
  Weak<WebKitWebView> view;  // the window owns both
  Weak<GtkWindow> window;
  std::optional<std::string> title;  // asked for while there was no window yet
  gulong handler = 0;
  WebKitUserContentManager* manager = nullptr;
  bool stopped = false;
  struct Owed {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
  };
  std::map<uint64_t, Owed> owed;
  uint64_t next = 1;
  api::Calls* calls = nullptr;

  static void Answer(Owed o, const std::string& text) {
    JSCValue* value = jsc_value_new_string(o.js, text.c_str());
    webkit_script_message_reply_return_value(o.reply, value);
    g_object_unref(value);
    Release(o);
  }
  static void Release(Owed o) {
    webkit_script_message_reply_unref(o.reply);
    g_object_unref(o.js);
  }
  void ReleaseAll() {
    for (auto& [id, o] : owed) Release(o);
    owed.clear();
  }
};

namespace {

using State = WebBridge::State;

// Stands for one owed reply while the call runs: the reply goes through the main queue; if
// the call ends without one (it was cancelled), the owed reply is let go on the main thread.
class ReplyToken {
 public:
  ReplyToken(std::weak_ptr<State> state, std::shared_ptr<MainQueue> queue, uint64_t id)
      : state_(std::move(state)), queue_(std::move(queue)), id_(id) {}
  ~ReplyToken() {
    if (!answered_) Settle(std::nullopt);
  }
  void Send(std::string text) {
    answered_ = true;
    Settle(std::move(text));
  }

 private:
  void Settle(std::optional<std::string> text) {
    queue_->Post([state = state_, id = id_, text = std::move(text)] {
      auto s = state.lock();
      if (!s) return;
      auto it = s->owed.find(id);
      if (it == s->owed.end()) return;
      State::Owed o = it->second;
      s->owed.erase(it);
      if (text) {
        State::Answer(o, *text);
      } else {
        State::Release(o);
      }
    });
  }
  std::weak_ptr<State> state_;
  std::shared_ptr<MainQueue> queue_;
  uint64_t id_;
  bool answered_ = false;
};

class PageEvents final : public api::EventSink {
 public:
  explicit PageEvents(std::weak_ptr<State> state, std::shared_ptr<MainQueue> queue)
      : state_(std::move(state)), queue_(std::move(queue)) {}
  void Deliver(std::string_view event, const json::Value& data) override {
    // The message as a script literal: the writer escapes what would end or break it.
    std::string script =
        "window.__vantrell&&window.__vantrell.receive(" +
        json::Write(json::Value(protocol::Event(event, data)), json::Indent::kNone) + ")";
    queue_->Post([state = state_, script = std::move(script)] {
      auto s = state.lock();
      if (!s || s->stopped || !s->view) return;
      webkit_web_view_evaluate_javascript(s->view.get(), script.c_str(), -1, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  }

 private:
  std::weak_ptr<State> state_;
  std::shared_ptr<MainQueue> queue_;
};

void ReplyNow(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& text) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean OnMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                   gpointer data) {
  auto* self = static_cast<std::shared_ptr<State>*>(data);
  State& s = **self;
  if (s.stopped || !s.view) {
    webkit_script_message_reply_return_error_message(reply, "мост закрыт");
    return TRUE;
  }
  const char* shown = webkit_web_view_get_uri(s.view.get());
  if (shown == nullptr || !AtOrigin(shown, s.origin)) {
    webkit_script_message_reply_return_error_message(reply, "сообщение не от страницы приложения");
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    ReplyNow(reply, message,
             protocol::Reply(json::Value(nullptr),
                             base::Fail("сообщение моста должно быть текстом JSON")));
    return TRUE;
  }
  // Parsed from the text as JavaScriptCore hands it over: a call can carry a body of
  // megabytes, which is not copied once more on the way.
  std::unique_ptr<char, decltype(&g_free)> raw(jsc_value_to_string(message), &g_free);
  auto parsed = protocol::Parse(raw == nullptr ? std::string_view() : std::string_view(raw.get()));
  raw.reset();
  if (!parsed) {
    ReplyNow(reply, message, protocol::Reply(json::Value(nullptr), base::Fail(parsed.error())));
    return TRUE;
  }
  protocol::Incoming& in = *parsed;
  const json::Value done(nullptr);
  switch (in.kind) {
    case protocol::Incoming::Kind::kCall: {
      uint64_t id = s.next++;
      webkit_script_message_reply_ref(reply);
      s.owed.emplace(id,
                     State::Owed{reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))});
      auto token = std::make_shared<ReplyToken>(*self, s.queue, id);
      s.calls->Start(in.key_text, in.method, std::move(in.args),
                     [token, key = in.key](base::Result<json::Value> r) {
                       token->Send(protocol::Reply(key, r));
                     });
      return TRUE;
    }
    case protocol::Incoming::Kind::kCancel:
      s.calls->Cancel(in.key_text);
      ReplyNow(reply, message, protocol::Reply(in.key, done));
      return TRUE;
    case protocol::Incoming::Kind::kTitle:
      if (s.window) {
        gtk_window_set_title(s.window.get(), in.text.c_str());
      } else {
        s.title = in.text;
      }
      ReplyNow(reply, message, protocol::Reply(in.key, done));
      return TRUE;
    case protocol::Incoming::Kind::kClipboard:
      gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(s.view.get())), in.text.c_str());
      ReplyNow(reply, message, protocol::Reply(in.key, done));
      return TRUE;
    case protocol::Incoming::Kind::kOther:
      break;
  }
  const json::Value* key = in.raw.if_contains("c");
  ReplyNow(reply, message,
           protocol::Reply(key ? *key : json::Value(nullptr),
                           base::Fail(base::Errorf("неизвестный вид сообщения «{}»", in.type))));
  return TRUE;
}

}  // namespace

WebBridge::WebBridge(const api::Dispatcher& dispatcher, api::CallPool& pool,
                     std::shared_ptr<MainQueue> queue, std::string origin)
    : state_(std::make_shared<State>()) {
  state_->queue = queue;
  state_->origin = std::move(origin);
  calls_ = std::make_unique<api::Calls>(dispatcher, pool);
  state_->calls = calls_.get();
  events_ = std::make_shared<PageEvents>(state_, std::move(queue));
}

WebBridge::~WebBridge() { Stop(); }

void WebBridge::Connect(WebKitWebView* view, WebKitUserContentManager* manager, GtkWindow* window) {
  state_->view.Set(view);
  state_->window.Set(window);
  state_->manager = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager));
  state_->handler = g_signal_connect_data(
      manager, "script-message-with-reply-received::vantrell", G_CALLBACK(OnMessage),
      new std::shared_ptr<State>(state_),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); },
      GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         nullptr);
}

void WebBridge::SetWindow(GtkWindow* window) {
  state_->window.Set(window);
  if (window != nullptr && state_->title) {
    gtk_window_set_title(window, state_->title->c_str());
  }
  state_->title.reset();
}

size_t WebBridge::owed() const { return state_->owed.size(); }

void WebBridge::Stop() {
  if (state_->stopped) return;
  state_->stopped = true;
  calls_->CancelAll();
  state_->ReleaseAll();
  if (state_->manager != nullptr) {
    g_signal_handler_disconnect(state_->manager, state_->handler);
    webkit_user_content_manager_unregister_script_message_handler(state_->manager, kHandlerName,
                                                                  nullptr);
    g_object_unref(state_->manager);
    state_->manager = nullptr;
  }
  state_->view.Reset();
  state_->window.Reset();
}

}  // namespace vantrell::desktop
