#include "internal/api/shell.h"

#include <mutex>

#include "internal/platform/reveal/reveal.h"

namespace vantrell::api {

DesktopShell::DesktopShell(RevealFunc reveal) : reveal_(std::move(reveal)) {
  if (!reveal_) {
    reveal_ = [](std::string_view path) { return platform::reveal::InFileManager(path); };
  }
}

void DesktopShell::Attach(std::shared_ptr<Dialogs> dialogs, std::shared_ptr<BrowserOpener> opener) {
  std::unique_lock lock(mu_);
  dialogs_ = std::move(dialogs);
  opener_ = std::move(opener);
}

base::Result<std::string> DesktopShell::ChooseDirectory(const DirectoryRequest& request) {
  std::shared_ptr<Dialogs> dialogs;
  {
    std::shared_lock lock(mu_);
    dialogs = dialogs_;
  }
  if (!dialogs) return base::Fail(ErrDialogsUnavailable);
  OpenDialog d;
  d.kind = OpenDialog::Kind::kDirectory;
  d.title = request.title;
  d.button = request.button;
  d.start = request.start;
  d.create_folders = true;
  d.resolve_aliases = false;
  auto chosen = dialogs->Open(d);
  if (!chosen) return base::Fail(base::Wrap("открыть выбор папки", chosen.error()));
  return chosen;
}

base::Result<std::string> DesktopShell::ChooseFile(const FileRequest& request) {
  std::shared_ptr<Dialogs> dialogs;
  {
    std::shared_lock lock(mu_);
    dialogs = dialogs_;
  }
  if (!dialogs) return base::Fail(ErrDialogsUnavailable);
  OpenDialog d;
  d.kind = OpenDialog::Kind::kFile;
  d.title = request.title;
  d.button = request.button;
  d.create_folders = true;
  d.resolve_aliases = false;
  auto chosen = dialogs->Open(d);
  if (!chosen) return base::Fail(base::Wrap("открыть выбор файла", chosen.error()));
  return chosen;
}

base::Status DesktopShell::OpenURL(std::string_view link) {
  std::shared_ptr<BrowserOpener> opener;
  {
    std::shared_lock lock(mu_);
    opener = opener_;
  }
  if (!opener) return base::Fail(ErrDialogsUnavailable);
  auto opened = opener->Open(link);
  if (!opened) return base::Fail(base::Wrap("открыть ссылку", opened.error()));
  return base::Ok();
}

base::Status DesktopShell::Reveal(std::string_view path) { return reveal_(path); }

}  // namespace vantrell::api
