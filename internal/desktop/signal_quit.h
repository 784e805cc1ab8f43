// SIGTERM, SIGINT and SIGHUP end the program the way closing its window does: the page shown
// is first asked to save its pending edits (bounded, see FlushPage), then the application
// quits. The signals are taken on the main loop while the object lives.
#pragma once

#include <webkit/webkit.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "internal/desktop/close_flush.h"

namespace vantrell::desktop {

class SignalQuit {
 public:
  // `page` names the view shown now (nullptr before the window exists: the quit is then at
  // once); `quit` ends the application. Both run on the main loop.
  SignalQuit(std::function<WebKitWebView*()> page, std::function<void()> quit,
             std::chrono::milliseconds bound = kCloseFlushBound);
  ~SignalQuit();
  SignalQuit(const SignalQuit&) = delete;
  SignalQuit& operator=(const SignalQuit&) = delete;

  struct State;

 private:
  static constexpr size_t kSignals = 3;  // SIGTERM, SIGINT, SIGHUP
  std::shared_ptr<State> state_;
  guint sources_[kSignals] = {};
};

}  // namespace vantrell::desktop
