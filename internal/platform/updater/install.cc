#include "internal/platform/updater/install.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "internal/base/crypto.h"
#include "internal/base/dir.h"
#include "internal/base/path.h"
#include "internal/base/syserr.h"
#include "internal/platform/updater/archive.h"

extern char** environ;

namespace vantrell::platform::updater {
namespace {

base::Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return base::Fail(base::LinkError("rename", from, to, errno));
  }
  return base::Ok();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Flushes a file or a folder (its entries) to the disk.
base::Status SyncPath(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return base::Fail(base::PathError("fsync", path, err));
  return base::Ok();
}

// The only entry of a staging folder when it is the application of this kind.
base::Result<std::string> OnlyApplication(const std::string& staging, Kind kind) {
  VT_ASSIGN_OR_RETURN(std::vector<base::DirEntry> entries, base::ReadDir(staging, false));
  if (entries.size() != 1) return base::Fail(ErrNoApplication);
  std::string path = base::JoinPath(staging, entries[0].name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return base::Fail(base::PathError("lstat", path, errno));
  bool fits = kind == Kind::kFile ? S_ISREG(st.st_mode)
                                  : S_ISDIR(st.st_mode) && entries[0].name.ends_with(".app");
  if (!fits) return base::Fail(ErrNoApplication);
  return path;
}

// Why a build could not be started, in the user's words; the errno stays readable.
base::Error SpawnError(const std::string& path, int err) {
  struct Cause {
    int err;
    const char* text;
  };
  static constexpr Cause kCauses[] = {
      {ENOEXEC, "файл не является программой для этой системы"},
      {EACCES, "нет права на запуск файла"},
      {ENOENT, "файл программы или нужная ей библиотека не найдены"},
      {ETXTBSY, "файл программы ещё записывается"},
      {ELIBBAD, "файл программы повреждён"},
      {ENOMEM, "не хватило памяти"},
  };
  for (const Cause& c : kCauses) {
    if (c.err == err) {
      return base::Error::Wrapping(fmt::format("{}: {}", path, c.text),
                                   base::PathError("exec", path, err));
    }
  }
  return base::PathError("exec", path, err);
}

}  // namespace

base::Status RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return base::Fail(base::PathError("remove", path, ec.value()));
  return base::Ok();
}

std::string Installation::Sibling(std::string_view suffix) const {
  return base::JoinPath(base::DirName(path),
                        "." + base::BaseName(path) + "." + std::string(suffix));
}

base::Status Installation::Writable() const {
  std::string folder = base::DirName(path);
  std::string probe =
      base::JoinPath(folder, ".vantrell-write-" + base::HexEncode(base::RandomBytes(8)));
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return base::Fail(base::Error::Wrapping(
        fmt::format("{}: нет прав на запись в {}", ErrNotUpdatable.Text(), folder),
        ErrNotUpdatable));
  }
  std::vector<base::Error> errors;
  if (::close(fd) != 0) errors.push_back(base::PathError("close", probe, errno));
  if (::unlink(probe.c_str()) != 0) errors.push_back(base::PathError("remove", probe, errno));
  return base::Join(std::move(errors));
}

base::Result<std::string> Installation::Stage(const std::string& archive) const {
  std::string staging = Sibling("update");
  if (auto removed = RemoveAll(staging); !removed) {
    return base::Fail(base::Wrap("очистить каталог подготовки", removed.error()));
  }
  if (auto made = base::MkdirAll(staging, 0755); !made) {
    return base::Fail(base::Wrap("создать каталог подготовки", made.error()));
  }
  auto staged = [&]() -> base::Result<std::string> {
    VT_RETURN_IF_ERROR(Extract(archive, staging));
    VT_ASSIGN_OR_RETURN(std::string app, OnlyApplication(staging, kind));
    if (::chmod(app.c_str(), 0755) != 0) return base::Fail(base::PathError("chmod", app, errno));
    return app;
  }();
  if (!staged) {
    auto removed = RemoveAll(staging);
    if (!removed) return base::Fail(base::Error::Joined({staged.error(), removed.error()}));
  }
  return staged;
}

base::Result<std::string> Installation::Swap(const std::string& staged) const {
  std::string backup = Sibling("previous");
  std::string folder = base::DirName(path);
  if (auto removed = RemoveAll(backup); !removed) {
    return base::Fail(base::Wrap("убрать старую резервную копию", removed.error()));
  }
  // The new build reaches the disk before anything names it.
  if (auto synced = SyncPath(staged); !synced) {
    return base::Fail(base::Wrap("поставить новую версию", synced.error()));
  }
  // The installation path holds a build at every instant: the current one gets a second
  // name as the backup, then one rename puts the new build over the path. A bundle (a
  // folder) cannot be linked; it trades places with the staged one instead.
  if (kind == Kind::kFile) {
    if (::link(path.c_str(), backup.c_str()) != 0) {
      return base::Fail(
          base::Wrap("отложить текущую версию", base::LinkError("link", path, backup, errno)));
    }
    if (auto synced = SyncPath(folder); !synced) {
      (void)::unlink(backup.c_str());
      return base::Fail(base::Wrap("отложить текущую версию", synced.error()));
    }
    if (auto placed = Rename(staged, path); !placed) {
      (void)::unlink(backup.c_str());
      return base::Fail(base::Wrap("поставить новую версию", placed.error()));
    }
  } else {
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
      return base::Fail(
          base::Wrap("поставить новую версию", base::LinkError("rename", staged, path, errno)));
    }
    if (auto moved = Rename(staged, backup); !moved) {
      base::Error err = base::Wrap("отложить текущую версию", moved.error());
      if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
        return base::Fail(
            base::Error::Joined({err, base::LinkError("rename", staged, path, errno)}));
      }
      return base::Fail(err);
    }
  }
  if (auto synced = SyncPath(folder); !synced) {
    return base::Fail(base::Wrap("поставить новую версию", synced.error()));
  }
  (void)RemoveAll(Sibling("update"));
  return backup;
}

base::Status Installation::Restore(const std::string& backup) const {
  if (!Exists(backup)) {
    return base::Fail(
        base::Wrap("вернуть прежнюю версию", base::PathError("lstat", backup, ENOENT)));
  }
  std::string folder = base::DirName(path);
  std::string failed = Sibling("failed");
  VT_RETURN_IF_ERROR(RemoveAll(failed));
  // One rename puts the previous build over the failed one, so the path is never empty. A
  // bundle trades places with the backup, and the failed one leaves under its own name.
  struct stat st {};
  bool bundle_in_place = kind == Kind::kBundle && ::lstat(path.c_str(), &st) == 0;
  if (!bundle_in_place) {
    if (auto back = Rename(backup, path); !back) {
      return base::Fail(base::Wrap("вернуть прежнюю версию", back.error()));
    }
  } else {
    if (::renameat2(AT_FDCWD, backup.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
      return base::Fail(
          base::Wrap("вернуть прежнюю версию", base::LinkError("rename", backup, path, errno)));
    }
    if (auto aside = Rename(backup, failed); !aside) {
      return base::Fail(base::Wrap("убрать неудачную версию", aside.error()));
    }
  }
  if (auto synced = SyncPath(folder); !synced) {
    return base::Fail(base::Wrap("вернуть прежнюю версию", synced.error()));
  }
  return RemoveAll(failed);
}

base::Status Installation::Launch(const std::vector<std::string>& args,
                                  std::chrono::milliseconds watch) const {
  auto pid = SpawnWatched(path, args, watch);
  if (!pid) return base::Fail(base::Wrap("запустить приложение", pid.error()));
  return base::Ok();
}

base::Result<pid_t> SpawnWatched(const std::string& path, const std::vector<std::string>& args,
                                 std::chrono::milliseconds watch) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::Fail(SpawnError(path, rc));

  // A build that cannot even start (a missing library, a crash before its first step) ends
  // at once; a healthy one is still waiting for this process to end.
  auto deadline = std::chrono::steady_clock::now() + watch;
  for (;;) {
    int status = 0;
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno == ECHILD)) {
      return base::Fail("приложение завершилось сразу после запуска");
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return pid;
}

Origin ProcessOrigin() {
  Origin o;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto resolved = std::filesystem::canonical(exe, ec);
    o.executable = ec ? exe.string() : resolved.string();
  }
  o.getenv = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v != nullptr ? v : "");
  };
  // The link names "<path> (deleted)" once the file's name was replaced (an installation
  // that swapped it and put it back): the file itself is still reachable through it.
  struct stat st {};
  if (::stat("/proc/self/exe", &st) == 0) o.file = Origin::FileId{st.st_dev, st.st_ino};
  return o;
}

base::Result<Installation> LocateInstallation(const Origin& origin) {
  auto not_updatable = [](std::string_view why) {
    return base::Fail(
        base::Error::Wrapping(fmt::format("{}: {}", ErrNotUpdatable.Text(), why), ErrNotUpdatable));
  };
  if (origin.executable.empty()) return not_updatable("не удалось определить путь к приложению");
  constexpr std::string_view kOnlyAppImage =
      "на месте обновляется только AppImage, пакеты обновляет системный менеджер";
  std::string appimage = origin.getenv ? origin.getenv("APPIMAGE") : "";
  if (appimage.empty()) return not_updatable(kOnlyAppImage);
  std::optional<Origin::FileId> exe = origin.file;
  if (struct stat st {}; !exe && ::stat(origin.executable.c_str(), &st) == 0) {
    exe = Origin::FileId{st.st_dev, st.st_ino};
  }
  struct stat image {};
  bool same = exe && ::stat(appimage.c_str(), &image) == 0 && exe->dev == image.st_dev &&
              exe->ino == image.st_ino;
  std::string appdir = origin.getenv ? origin.getenv("APPDIR") : "";
  if (!same && !appdir.empty()) {
    std::string dir = base::CleanPath(appdir);
    same = dir != "/" && base::IsAbsPath(dir) && origin.executable.starts_with(dir + "/");
  }
  if (!same) return not_updatable(kOnlyAppImage);
  return Installation{appimage, Kind::kFile};
}

base::Result<Installation> LocateInstallation() { return LocateInstallation(ProcessOrigin()); }

Installation InstallationAt(std::string path) {
  struct stat st {};
  Kind kind = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? Kind::kBundle : Kind::kFile;
  return Installation{std::move(path), kind};
}

}  // namespace vantrell::platform::updater
