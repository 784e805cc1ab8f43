// The shell's dialogs and browser opener. A dialog is asked for from a call's thread: it is
// shown on the main loop (GtkFileChooserNative; GTK 4.8 has no GtkFileDialog) while that
// thread waits for the answer. Links go to the system's browser through xdg-open, started
// detached so no child of ours is left unreaped.
#pragma once

#include <gtk/gtk.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "internal/api/shell.h"
#include "internal/desktop/main_queue.h"

namespace vantrell::desktop {

class GtkDialogs final : public api::Dialogs {
 public:
  explicit GtkDialogs(std::shared_ptr<MainQueue> queue);
  ~GtkDialogs() override;

  // The window the dialogs belong to (main thread).
  void SetParent(GtkWindow* parent);
  base::Result<std::string> Open(const api::OpenDialog& dialog) override;
  base::Result<std::string> Save(const api::SaveDialog& dialog) override;
  // Answers every open dialog as cancelled and every later one at once (main thread).
  void Close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class SystemBrowser final : public api::BrowserOpener {
 public:
  base::Status Open(std::string_view link) override;
};

}  // namespace vantrell::desktop
