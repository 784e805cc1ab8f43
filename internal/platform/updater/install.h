// Installing a new build in place. Only an application run as one self-contained executable
// (an AppImage) is replaced; every step works with siblings of the installed file in its own
// folder and exchanges them by renaming:
//
//   .<base>.update    the unpacked archive (staging), removed after the swap or on failure
//   .<base>.previous  the replaced build, removed once the new build is confirmed
//   .<base>.failed    the new build while a restore moves it aside
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace vantrell::platform::updater {

inline const base::Error ErrNotUpdatable =
    base::Error::Sentinel("это приложение нельзя обновить на месте");
inline const base::Error ErrNoApplication = base::Error::Sentinel("в архиве сборки нет приложения");

// How long a started build is watched for ending at once.
inline constexpr std::chrono::milliseconds kLaunchWatch{2000};

enum class Kind { kBundle = 1, kFile = 2 };

struct Installation {
  std::string path;
  Kind kind = Kind::kFile;

  // "<folder>/.<base>.<suffix>".
  std::string Sibling(std::string_view suffix) const;

  // Creates and removes a probe file in the installation's folder.
  base::Status Writable() const;
  // Unpacks the archive into a fresh staging sibling; the one application in it.
  base::Result<std::string> Stage(const std::string& archive) const;
  // Keeps the installed build as the backup sibling and puts the staged application in its
  // place. The installation path names a whole build at every instant (the backup is a
  // second name of the installed file, then one rename puts the new file over the path);
  // the new file and the folder are flushed to the disk before it returns.
  base::Result<std::string> Swap(const std::string& staged) const;
  // Puts the backup back in place of the installation with one rename over it, so the path
  // is never empty; a missing backup fails before anything moves.
  base::Status Restore(const std::string& backup) const;
  // Starts the installation with `args`; a process that ends within `watch` is a failure.
  base::Status Launch(const std::vector<std::string>& args,
                      std::chrono::milliseconds watch = kLaunchWatch) const;
};

// Where the running program came from: its resolved executable, the file itself, the
// environment.
struct Origin {
  std::string executable;  // the resolved /proc/self/exe; empty when unknown
  std::function<std::string(const char*)> getenv;
  // The device and inode of the running file (stat of /proc/self/exe), which stay its own
  // when its name was replaced and put back meanwhile; unset: those of `executable`.
  struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
  };
  std::optional<FileId> file;
};
Origin ProcessOrigin();

// The AppImage this program runs from. "APPIMAGE" counts only when the executable is that
// very file (same device and inode) or lies below "APPDIR": a variable inherited from another
// AppImage never names the file to replace.
base::Result<Installation> LocateInstallation(const Origin& origin);
base::Result<Installation> LocateInstallation();

// The kind of the installation at `path`: a bundle when it is an existing folder.
Installation InstallationAt(std::string path);

// Starts `path` with `args` (posix_spawn: the current environment, standard streams on the
// null device, no descriptor above 2, an empty signal mask and default dispositions), then
// watches it for `watch`: a child that ended by then fails the start. The process id.
base::Result<pid_t> SpawnWatched(const std::string& path, const std::vector<std::string>& args,
                                 std::chrono::milliseconds watch);

// Removes a file or a folder tree (links are not followed); a missing path is no error.
base::Status RemoveAll(const std::string& path);

}  // namespace vantrell::platform::updater
