#include "internal/platform/paths/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "internal/base/path.h"
#include "internal/base/syserr.h"

namespace vantrell::platform::paths {
namespace {

constexpr std::string_view kAppName = "vantrell";
constexpr unsigned kFolderMode = 0700;

// The XDG folder named by `var`, else `fallback` in the home folder; then our own folder.
// A relative value is ignored, as the XDG rules ask: it would name a different folder in
// every working directory.
std::string XdgFolder(const Getenv& getenv, std::string_view var, std::string_view home,
                      std::string_view fallback) {
  std::string value = getenv(var);
  if (value.empty() || value.front() != '/') return base::JoinPath({home, fallback, kAppName});
  return base::JoinPath(value, kAppName);
}

}  // namespace

std::string Layout::ConfigFile() const { return base::JoinPath(Config, "settings.json"); }
std::string Layout::RecentWorkspacesFile() const {
  return base::JoinPath(Config, "recent-workspaces.json");
}
std::string Layout::WorkspaceStates() const { return base::JoinPath(Data, "workspaces"); }
std::string Layout::DefaultWorkspacesLocation() const {
  return base::JoinPath({Home, "Documents", "Vantrell"});
}
std::string Layout::LogFile(const base::Time& start) const {
  return base::JoinPath(Logs, LogFileName(start));
}
std::string Layout::Certificates() const { return base::JoinPath(Data, "Certificates"); }
std::string Layout::UpdatePendingFile() const {
  return base::JoinPath(Data, "update-pending.json");
}
std::string Layout::Updates() const { return base::JoinPath(Cache, "updates"); }

std::string LogFileName(const base::Time& t) { return "vantrell-" + base::FormatDate(t) + ".log"; }

std::string ProcessGetenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v == nullptr ? std::string() : std::string(v);
}

base::Result<Layout> Resolve(const Getenv& getenv) {
  Layout l;
  l.Home = getenv("HOME");
  if (l.Home.empty()) {
    return base::Fail(
        base::Wrap("определить домашний каталог", base::Error::New("переменная $HOME не задана")));
  }
  // The home folder is the system's to make: a missing one is an error, never created here.
  struct stat st {};
  if (::stat(l.Home.c_str(), &st) != 0) {
    return base::Fail(base::Wrap("определить домашний каталог", base::PathError("stat", l.Home, errno)));
  }
  if (!S_ISDIR(st.st_mode)) {
    return base::Fail(
        base::Wrap("определить домашний каталог", base::PathError("stat", l.Home, ENOTDIR)));
  }
  l.Data = XdgFolder(getenv, "XDG_DATA_HOME", l.Home, ".local/share");
  l.Config = XdgFolder(getenv, "XDG_CONFIG_HOME", l.Home, ".config");
  l.Cache = XdgFolder(getenv, "XDG_CACHE_HOME", l.Home, ".cache");
  l.Logs = base::JoinPath(l.Data, "logs");
  for (const std::string* dir : {&l.Data, &l.Config, &l.Cache, &l.Logs}) {
    if (base::Status s = base::MkdirAll(*dir, kFolderMode); !s) {
      return base::Fail(base::Wrapf(s.error(), "создать каталог {}", *dir));
    }
  }
  return l;
}

}  // namespace vantrell::platform::paths
