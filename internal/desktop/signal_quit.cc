#include "internal/desktop/signal_quit.h"

#include <glib-unix.h>
#include <signal.h>

#include <utility>

namespace vantrell::desktop {

struct SignalQuit::State {
  std::function<WebKitWebView*()> page;
  std::function<void()> quit;
  std::chrono::milliseconds bound;
  bool flushing = false;  // a signal came and the page is saving; more signals wait for it
};

namespace {

using StatePtr = std::shared_ptr<SignalQuit::State>;

gboolean OnSignal(gpointer data) {
  const StatePtr& state = *static_cast<StatePtr*>(data);
  if (state->flushing) return G_SOURCE_CONTINUE;
  WebKitWebView* view = state->page ? state->page() : nullptr;
  if (view == nullptr) {
    state->quit();
    return G_SOURCE_CONTINUE;
  }
  state->flushing = true;
  // The object may be gone when the page answers: then nothing is left to quit.
  FlushPage(view, state->bound, [weak = std::weak_ptr(state)] {
    auto s = weak.lock();
    if (!s) return;
    s->flushing = false;
    s->quit();
  });
  return G_SOURCE_CONTINUE;
}

}  // namespace

SignalQuit::SignalQuit(std::function<WebKitWebView*()> page, std::function<void()> quit,
                       std::chrono::milliseconds bound)
    : state_(std::make_shared<State>(State{std::move(page), std::move(quit), bound})) {
  const int signals[kSignals] = {SIGTERM, SIGINT, SIGHUP};
  for (size_t i = 0; i < kSignals; ++i) {
    sources_[i] =
        g_unix_signal_add_full(G_PRIORITY_DEFAULT, signals[i], OnSignal, new StatePtr(state_),
                               [](gpointer p) { delete static_cast<StatePtr*>(p); });
  }
}

SignalQuit::~SignalQuit() {
  for (guint id : sources_) {
    if (id != 0) g_source_remove(id);
  }
  // A flush still under way finds no state and quits nothing.
  state_.reset();
}

}  // namespace vantrell::desktop
