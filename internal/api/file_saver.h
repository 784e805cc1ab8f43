// Saving a file the user names in the system's save dialog.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "internal/api/shell.h"
#include "internal/base/error.h"

namespace vantrell::api {

inline const base::Error ErrSaveCancelled = base::Error::Sentinel("сохранение отменено");

// Where a write function puts the bytes of the new file.
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual base::Status Write(std::string_view bytes) = 0;
};

using WriteFunc = std::function<base::Status(FileWriter& out)>;

class FileSaver {
 public:
  virtual ~FileSaver() = default;
  // Asks the user for a file (proposing `suggested_name`, the dialog titled `title`), writes
  // it with `write` and returns the chosen path. A cancelled dialog gives ErrSaveCancelled.
  virtual base::Result<std::string> Save(std::string_view suggested_name, std::string_view title,
                                         const WriteFunc& write) = 0;
  // The same for a response body.
  base::Result<std::string> Save(std::string_view suggested_name, const WriteFunc& write) {
    return Save(suggested_name, "Сохранить тело ответа", write);
  }
};

// The save dialog of the desktop shell. The chosen file is replaced only once it was
// written whole: the bytes go to a temporary file beside it, which then takes its name; a
// failure removes only the temporary file, so the user's earlier file stays as it was. A
// chosen symbolic link stays and its target is replaced. An existing file keeps its
// permission bits; a new one gets 0666 less the umask. Only where no temporary file can be
// made in that folder is the file written in place (and removed again when writing fails).
class DesktopFileSaver final : public FileSaver {
 public:
  void Attach(std::shared_ptr<Dialogs> dialogs);
  using FileSaver::Save;
  base::Result<std::string> Save(std::string_view suggested_name, std::string_view title,
                                 const WriteFunc& write) override;

 private:
  std::shared_mutex mu_;
  std::shared_ptr<Dialogs> dialogs_;
};

// Writes `write`'s bytes to `path` as DesktopFileSaver does once a path was chosen.
base::Status WriteChosenFile(const std::string& path, const WriteFunc& write);

}  // namespace vantrell::api
