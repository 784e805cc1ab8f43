// Showing a file or a folder in the system's file manager.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace vantrell::platform::reveal {

inline const base::Error ErrPathNotFound = base::Error::Sentinel("файл или папка не найдены");

// The folder to show for `path`: the cleaned path when it is a folder (links followed),
// otherwise its parent folder. Nothing at the path (a symbolic link counts as something)
// gives "файл или папка не найдены: <cleaned path>", recognisable as ErrPathNotFound.
base::Result<std::string> FolderToShow(std::string_view path);

// Starts a program without waiting for it (argv[0] looked up through PATH).
using Starter = std::function<base::Status(const std::vector<std::string>& argv)>;

// Starts "xdg-open" with FolderToShow(path) as its only argument and returns as soon as it
// started; it is never waited for nor stopped, and never stays a zombie of this process.
// A failure to start it gives "показать в файловом менеджере: <cause>".
base::Status InFileManager(std::string_view path, const Starter& start = nullptr);

}  // namespace vantrell::platform::reveal
