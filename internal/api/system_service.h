// The service of things about the program itself: the build record and the per-user
// folders, the web site, the log folder, the licence texts, choosing a body file and
// opening outside links.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/api/chosen_file.h"
#include "internal/api/dispatch.h"
#include "internal/api/file_grants.h"
#include "internal/api/legal.h"
#include "internal/api/shell.h"

namespace vantrell::app {
class Runtime;
struct BuildInfo;
}  // namespace vantrell::app

namespace vantrell::api {

inline const base::Error ErrLinkScheme =
    base::Error::Sentinel("открываются только ссылки http, https и mailto");

// The product's web site, fixed when the program is built.
std::string_view Website();

struct SystemInfo {
  json::Value build;  // "version", "commit", "buildDate", "runtimeVersion", "platform", "arch"
  std::string website;
  std::string data_dir;    // "dataDir"
  std::string config_dir;  // "configDir"
  std::string logs_dir;    // "logsDir"
  std::string cache_dir;   // "cacheDir"
};

using ThirdPartyDTO = Component;

json::Value ToJson(const app::BuildInfo& b);
json::Value ToJson(const SystemInfo& info);
json::Value ToJson(const LicenseText& t);
json::Value ToJson(const Component& c);

// The link as it passed the check (trimmed), or nothing when it is refused: "http" and
// "https" (any case) with a host, "mailto" with an address after the colon.
std::optional<std::string> AdmitLink(std::string_view link);

class SystemService final : public Service {
 public:
  SystemService(app::Runtime& runtime, Shell& shell, FileGrants& grants = ProcessGrants(),
                MimeLookup mime = BodyMimeLookup);

  std::string_view ServiceName() const override { return "SystemService"; }
  void Bind(Binder& b) override;

  SystemInfo Info();
  base::Status OpenWebsite();
  base::Status RevealLogs();
  std::string LicenseAgreement();
  base::Result<std::vector<ThirdPartyDTO>> ThirdPartyNotices();
  // Null when the dialog was cancelled; the record's "path" is a grant token.
  base::Result<std::optional<ChosenFile>> ChooseBodyFile();
  base::Status OpenURL(std::string link);

 private:
  app::Runtime& runtime_;
  Shell& shell_;
  FileGrants& grants_;
  MimeLookup mime_;
};

}  // namespace vantrell::api
