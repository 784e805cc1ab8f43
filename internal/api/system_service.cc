#include "internal/api/system_service.h"

#include <cstdlib>

#include "internal/app/runtime.h"
#include "internal/base/text.h"

#ifndef VANTRELL_WEBSITE
#define VANTRELL_WEBSITE "https://vantrell.dev"
#endif

namespace vantrell::api {

std::string_view Website() { return VANTRELL_WEBSITE; }

json::Value ToJson(const app::BuildInfo& b) {
  json::Object o;
  o.emplace("version", b.version);
  o.emplace("commit", b.commit);
  o.emplace("buildDate", b.build_date);
  o.emplace("runtimeVersion", b.runtime_version);
  o.emplace("platform", b.platform);
  o.emplace("arch", b.arch);
  return o;
}

json::Value ToJson(const SystemInfo& info) {
  json::Object o;
  o.emplace("build", info.build);
  o.emplace("website", info.website);
  o.emplace("dataDir", info.data_dir);
  o.emplace("configDir", info.config_dir);
  o.emplace("logsDir", info.logs_dir);
  o.emplace("cacheDir", info.cache_dir);
  return o;
}

json::Value ToJson(const LicenseText& t) {
  json::Object o;
  o.emplace("file", t.file);
  o.emplace("text", t.text);
  return o;
}

json::Value ToJson(const Component& c) {
  json::Object o;
  o.emplace("name", c.name);
  o.emplace("version", c.version);
  o.emplace("license", c.license);
  o.emplace("usage", c.usage);
  o.emplace("texts", api::ToJson(c.texts));
  return o;
}

namespace {

bool IsSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What a URL may not hold anywhere: control characters and broken percent escapes.
bool WellFormed(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == '%' && (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2]))) return false;
  }
  return true;
}

// The host (with port) of "//authority/...", checked the way a URL parser would.
std::optional<std::string_view> HostOf(std::string_view rest) {
  if (rest.substr(0, 2) != "//") return std::string_view();
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    size_t colon = host.rfind(':');
    std::string_view name = host.substr(0, colon);
    if (colon != std::string_view::npos) port = host.substr(colon + 1);
    if (name.find_first_of(" <>\"{}|\\^`") != std::string_view::npos) return std::nullopt;
  }
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return host;
}

}  // namespace

std::optional<std::string> AdmitLink(std::string_view link) {
  std::string_view s = base::TrimSpace(link);
  if (s.empty() || !WellFormed(s)) return std::nullopt;
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(s[i], i == 0)) return std::nullopt;
  }
  std::string scheme = base::AsciiLower(s.substr(0, colon));
  std::string_view rest = s.substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
    auto host = HostOf(rest);
    if (!host || host->empty()) return std::nullopt;
    return std::string(s);
  }
  if (scheme == "mailto") {
    if (!rest.empty() && rest.front() == '/') return std::nullopt;
    std::string_view address = rest.substr(0, rest.find_first_of("?#"));
    if (address.empty()) return std::nullopt;
    return std::string(s);
  }
  return std::nullopt;
}

SystemService::SystemService(app::Runtime& runtime, Shell& shell, FileGrants& grants,
                             MimeLookup mime)
    : runtime_(runtime), shell_(shell), grants_(grants), mime_(std::move(mime)) {}

void SystemService::Bind(Binder& b) {
  VT_BIND(b, SystemService, ChooseBodyFile);
  VT_BIND(b, SystemService, Info);
  VT_BIND(b, SystemService, LicenseAgreement);
  VT_BIND(b, SystemService, OpenURL);
  VT_BIND(b, SystemService, OpenWebsite);
  VT_BIND(b, SystemService, RevealLogs);
  VT_BIND(b, SystemService, ThirdPartyNotices);
}

SystemInfo SystemService::Info() {
  const platform::paths::Layout& paths = runtime_.Paths();
  SystemInfo info;
  info.build = ToJson(app::Build());
  info.website = std::string(Website());
  info.data_dir = paths.Data;
  info.config_dir = paths.Config;
  info.logs_dir = paths.Logs;
  info.cache_dir = paths.Cache;
  return info;
}

base::Status SystemService::OpenWebsite() { return shell_.OpenURL(Website()); }

base::Status SystemService::RevealLogs() { return shell_.Reveal(runtime_.Paths().Logs); }

std::string SystemService::LicenseAgreement() { return std::string(LicenseAgreementText()); }

base::Result<std::vector<ThirdPartyDTO>> SystemService::ThirdPartyNotices() {
  return ThirdPartyComponents();
}

base::Result<std::optional<ChosenFile>> SystemService::ChooseBodyFile() {
  VT_ASSIGN_OR_RETURN(std::string path, shell_.ChooseFile({"Файл для тела ответа", "Выбрать"}));
  if (path.empty()) return std::optional<ChosenFile>();
  VT_ASSIGN_OR_RETURN(ChosenFile file, DescribeChosenFile(path, mime_));
  // The grant names the file itself, not a link to it: the body copy refuses links, and
  // the file the user saw in the dialog is the one copied even if the link changes later.
  // The name shown stays the link's.
  std::string real = file.path;
  if (char* resolved = ::realpath(file.path.c_str(), nullptr); resolved != nullptr) {
    real = resolved;
    std::free(resolved);
  }
  file.path = grants_.Grant(std::move(real));
  return std::optional<ChosenFile>(std::move(file));
}

base::Status SystemService::OpenURL(std::string link) {
  std::optional<std::string> admitted = AdmitLink(link);
  if (!admitted) return base::Fail(ErrLinkScheme);
  return shell_.OpenURL(*admitted);
}

}  // namespace vantrell::api
