// System dialogs, links and the file manager, as the services use them. The desktop shell
// supplies the dialogs and the browser opener once the window exists; until then dialogs
// and links fail with ErrDialogsUnavailable. Showing a file in the file manager works
// from the start.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vantrell::api {

inline const base::Error ErrDialogsUnavailable =
    base::Error::Sentinel("системные окна недоступны до запуска интерфейса");

struct DirectoryRequest {
  std::string title;
  std::string button;
  std::string start;  // the folder the dialog opens in; empty: wherever the shell chooses
};

struct FileRequest {
  std::string title;
  std::string button;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // The chosen folder, or an empty text when the user cancelled.
  virtual base::Result<std::string> ChooseDirectory(const DirectoryRequest& request) = 0;
  // The chosen file, or an empty text when the user cancelled.
  virtual base::Result<std::string> ChooseFile(const FileRequest& request) = 0;
  // Opens a link in the default browser; it checks nothing itself.
  virtual base::Status OpenURL(std::string_view link) = 0;
  // Shows a file's folder, or a folder, in the file manager.
  virtual base::Status Reveal(std::string_view path) = 0;
};

// The shell's open and save dialogs. Each blocks until the user answers and gives the
// chosen path, or an empty text when the dialog was cancelled.
struct OpenDialog {
  enum class Kind { kDirectory, kFile };
  Kind kind = Kind::kFile;
  std::string title;
  std::string button;
  std::string start;
  bool create_folders = true;
  bool resolve_aliases = false;
};

struct SaveDialog {
  std::string file_name;  // proposed
  std::string message;
  bool create_folders = true;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual base::Result<std::string> Open(const OpenDialog& dialog) = 0;
  virtual base::Result<std::string> Save(const SaveDialog& dialog) = 0;
};

// The shell's way of opening a link in the system's default browser.
class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  virtual base::Status Open(std::string_view link) = 0;
};

class DesktopShell final : public Shell {
 public:
  using RevealFunc = std::function<base::Status(std::string_view path)>;

  // `reveal` shows a path in the file manager; by default the system's file manager
  // (platform::reveal::InFileManager).
  explicit DesktopShell(RevealFunc reveal = nullptr);

  // Connects the shell's dialogs and browser opener; called once.
  void Attach(std::shared_ptr<Dialogs> dialogs, std::shared_ptr<BrowserOpener> opener);

  base::Result<std::string> ChooseDirectory(const DirectoryRequest& request) override;
  base::Result<std::string> ChooseFile(const FileRequest& request) override;
  base::Status OpenURL(std::string_view link) override;
  base::Status Reveal(std::string_view path) override;

 private:
  std::shared_mutex mu_;
  std::shared_ptr<Dialogs> dialogs_;
  std::shared_ptr<BrowserOpener> opener_;
  RevealFunc reveal_;
};

}  // namespace vantrell::api
