#include "internal/desktop/gtk_dialogs.h"

#include "internal/base/process.h"
#include "internal/desktop/weak.h"

namespace vantrell::desktop {

struct GtkDialogs::State {
  std::shared_ptr<MainQueue> queue;
  Weak<GtkWindow> parent;  // main thread only
  std::mutex mu;
  bool closed = false;
  struct Pending {
    GtkFileChooserNative* chooser;
    std::promise<std::string> answer;
  };
  std::map<uint64_t, Pending> pending;  // main thread only
  uint64_t next = 1;
};

namespace {

using State = GtkDialogs::State;
using Key = std::pair<std::weak_ptr<State>, uint64_t>;

struct Request {
  GtkFileChooserAction action;
  std::string title, button, start, name;
  bool create_folders = true;
};

// Shows the chooser; `done` gets the chosen path or an empty text. Main thread.
void Show(const std::shared_ptr<State>& s, const Request& r, std::promise<std::string> done) {
  if (s->closed) {
    done.set_value("");
    return;
  }
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(r.title.c_str(), s->parent.get(), r.action,
                                  r.button.empty() ? nullptr : r.button.c_str(), nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_create_folders(fc, r.create_folders ? TRUE : FALSE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (!r.start.empty()) {
    GFile* start = g_file_new_for_path(r.start.c_str());
    gtk_file_chooser_set_current_folder(fc, start, nullptr);
    g_object_unref(start);
  }
  if (!r.name.empty()) gtk_file_chooser_set_current_name(fc, r.name.c_str());
  uint64_t id = s->next++;
  s->pending.emplace(id, State::Pending{chooser, std::move(done)});
  auto* data = new Key(s, id);
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer p) {
        auto* key = static_cast<Key*>(p);
        auto st = key->first.lock();
        if (!st) return;
        auto it = st->pending.find(key->second);
        if (it == st->pending.end()) return;
        std::string path;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (GFile* f = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d))) {
            if (char* p2 = g_file_get_path(f)) {
              path = p2;
              g_free(p2);
            }
            g_object_unref(f);
          }
        }
        State::Pending pending = std::move(it->second);
        st->pending.erase(it);
        pending.answer.set_value(path);
        g_object_unref(pending.chooser);
      }),
      data, [](gpointer p, GClosure*) { delete static_cast<Key*>(p); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

base::Result<std::string> Ask(const std::shared_ptr<State>& s, Request r) {
  std::promise<std::string> done;
  std::future<std::string> answer = done.get_future();
  {
    std::lock_guard lock(s->mu);
    if (s->closed) return std::string();
  }
  bool posted = s->queue->Post(
      [weak = std::weak_ptr<State>(s), r = std::move(r),
       done = std::make_shared<std::promise<std::string>>(std::move(done))]() mutable {
        auto st = weak.lock();
        if (!st) {
          done->set_value("");
          return;
        }
        Show(st, r, std::move(*done));
      });
  if (!posted) return std::string();
  return answer.get();
}

}  // namespace

GtkDialogs::GtkDialogs(std::shared_ptr<MainQueue> queue) : state_(std::make_shared<State>()) {
  state_->queue = std::move(queue);
}

GtkDialogs::~GtkDialogs() = default;

void GtkDialogs::SetParent(GtkWindow* parent) { state_->parent.Set(parent); }

base::Result<std::string> GtkDialogs::Open(const api::OpenDialog& dialog) {
  Request r;
  r.action = dialog.kind == api::OpenDialog::Kind::kDirectory
                 ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                 : GTK_FILE_CHOOSER_ACTION_OPEN;
  r.title = dialog.title;
  r.button = dialog.button;
  r.start = dialog.start;
  r.create_folders = dialog.create_folders;
  return Ask(state_, std::move(r));
}

base::Result<std::string> GtkDialogs::Save(const api::SaveDialog& dialog) {
  Request r;
  r.action = GTK_FILE_CHOOSER_ACTION_SAVE;
  r.title = dialog.message;
  r.name = dialog.file_name;
  r.create_folders = dialog.create_folders;
  return Ask(state_, std::move(r));
}

void GtkDialogs::Close() {
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
  }
  state_->parent.Reset();
  auto pending = std::move(state_->pending);
  state_->pending.clear();
  for (auto& [id, p] : pending) {
    p.answer.set_value("");
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(p.chooser));
    g_object_unref(p.chooser);
  }
}

base::Status SystemBrowser::Open(std::string_view link) {
  return base::StartDetached({"xdg-open", std::string(link)});
}

}  // namespace vantrell::desktop
