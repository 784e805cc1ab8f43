// What makes a folder a workspace and what the program keeps inside it: the service folder
// ".vantrell" with the manifest "workspace.json" and the ignore file ".gitignore", the
// places of the database and the captured body files, and the content folders of the
// workspace stores. None of these may be a symbolic link: a workspace can come from anyone
// (a checkout, an archive), and a link would let the program read, overwrite or delete
// files outside it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/domain/mocks/breakpoint.h"
#include "internal/domain/workspace/workspace.h"

namespace vantrell::platform::storage::vault {

inline constexpr std::string_view kServiceFolder = ".vantrell";
inline constexpr std::string_view kManifestFile = "workspace.json";
inline constexpr std::string_view kIgnoreFile = ".gitignore";
inline constexpr std::string_view kDatabaseFile = "workspace.db";
inline constexpr std::string_view kBodiesFolder = "bodies";
inline constexpr std::string_view kLegacyLocalFile = "local.json";
inline constexpr std::string_view kLegacyBreakpointsFile = "breakpoints.json";
// Everything in the service folder stays out of version control but the manifest and this
// file itself.
inline constexpr std::string_view kIgnoreContent = "*\n!.gitignore\n!workspace.json\n";
// The manifest format this version writes; a larger one is refused.
inline constexpr int64_t kManifestFormat = 1;

inline constexpr std::string_view kCollectionsFolder = "collections";
inline constexpr std::string_view kEnvironmentsFolder = "environments";
inline constexpr std::string_view kMocksFolder = "mocks";
inline constexpr std::string_view kMockServersFolder = "mock-servers";
inline constexpr std::string_view kNotesFolder = "notes";
inline constexpr std::string_view kMonitorsFolder = "monitors";

inline const base::Error ErrNotWorkspace =
    base::Error::Sentinel("папка не является рабочим пространством");
inline const base::Error ErrUnsafeLayout = base::Error::Sentinel(
    "в пространстве есть символическая ссылка там, где должна быть папка или файл Vantrell. "
    "Такое пространство не открывается: через ссылку приложение могло бы читать, "
    "перезаписывать или удалять файлы за его пределами");

// The texts of ErrUnsafeLayout when the entry is no link but of the wrong kind.
inline constexpr std::string_view kLayoutNotFolder =
    "в пространстве на месте папки Vantrell лежит файл. Уберите или переименуйте его, "
    "чтобы пространство открылось";
inline constexpr std::string_view kLayoutNotFile =
    "в пространстве на месте файла Vantrell лежит папка или особый файл. Уберите или "
    "переименуйте его, чтобы пространство открылось";

// The paths inside one workspace folder (cleaned on construction).
class Layout {
 public:
  explicit Layout(std::string_view directory);

  const std::string& Directory() const { return directory_; }
  std::string ServiceFolder() const;
  std::string Manifest() const;
  std::string IgnoreFile() const;
  std::string Database() const;
  std::string Breakpoints() const;  // the legacy rule file of the service folder
  std::string Bodies() const;
  std::string LocalState() const;  // the legacy "local.json"

 private:
  std::string directory_;
};

// Whether a mock server should run here and whether it listens on every interface.
struct LocalMockServer {
  bool running = false;
  bool network = false;
  friend bool operator==(const LocalMockServer&, const LocalMockServer&) = default;
};

// The machine-local settings that older versions kept in the service folder.
struct LegacyLocalState {
  std::string active_environment;
  std::map<std::string, LocalMockServer> mock_servers;
};

// Refuses a symbolic link, or an entry of the wrong kind, at any of the program's folders
// and files of the workspace: ErrUnsafeLayout behind the entry's path relative to the
// folder, in parentheses. Missing entries pass. Only the entries' own status is read.
base::Status CheckLayout(std::string_view directory);

// The manifest exists and is (following links) a regular file.
bool IsWorkspace(std::string_view directory);

// True when the folder is missing or holds nothing but ".DS_Store" files.
base::Result<bool> IsEmptyDirectory(std::string_view directory);

// The workspace record of a folder: the layout check, then the manifest (ErrNotWorkspace
// when it is missing), with the cleaned folder as its folder, not trusted.
base::Result<domain::workspace::Workspace> ReadWorkspace(std::string_view directory);

// Writes the service folder, the ignore file, the missing content folders and the manifest
// of a valid record into a folder that passes the layout check. Nothing made before a
// failure is undone; the manifest itself is replaced atomically.
base::Status WriteWorkspace(const domain::workspace::Workspace& workspace);

// The legacy "local.json": a missing file gives nothing and no error; any other failure
// leaves in `out` what was read before it.
base::Status ReadLegacyLocalState(std::string_view directory, LegacyLocalState* out);

// The legacy "breakpoints.json" (see ReadBreakpointsFile): a missing file gives the defaults
// and the system's not-found error, which means nothing to carry over.
base::Status ReadLegacyBreakpoints(std::string_view directory, domain::mocks::Breakpoints* out);

// The "mockServers" object shared by the legacy file and the machine-local state: mock-server
// identifier to {"running", "network"}. Missing or null leaves `out` empty.
base::Status DecodeLocalMockServers(const base::json::ObjectReader& r, std::string_view key,
                                    std::map<std::string, LocalMockServer>* out);

}  // namespace vantrell::platform::storage::vault
