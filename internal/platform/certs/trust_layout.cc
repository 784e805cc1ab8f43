#include "internal/platform/certs/trust_layout.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include "internal/base/path.h"

namespace vantrell::platform::certs {

std::string AnchorLayout::File() const { return base::JoinPath(directory, kAnchorFile); }

bool AnchorLayout::UsesAnchorTool() const { return !update.empty() && update.front() == "trust"; }

std::string AnchorLayout::InstallCommand(std::string_view certificate_path) const {
  if (UsesAnchorTool()) {
    return fmt::format("sudo trust anchor --store {}", ShellQuote(certificate_path));
  }
  return fmt::format("sudo cp {} {} && sudo {}", ShellQuote(certificate_path), ShellQuote(File()),
                     fmt::join(update, " "));
}

std::string AnchorLayout::RemoveCommand(std::string_view certificate_path) const {
  if (UsesAnchorTool()) {
    return fmt::format("sudo trust anchor --remove {}", ShellQuote(certificate_path));
  }
  return fmt::format("sudo rm {} && sudo {}", ShellQuote(File()), fmt::join(update, " "));
}

std::vector<AnchorLayout> AnchorLayouts(std::string_view root) {
  return {
      {base::JoinPath(root, "/usr/local/share/ca-certificates"), {"update-ca-certificates"}},
      {base::JoinPath(root, "/etc/pki/ca-trust/source/anchors"), {"update-ca-trust", "extract"}},
      {base::JoinPath(root, "/etc/ca-certificates/trust-source/anchors"),
       {"trust", "extract-compat"}},
  };
}

SelectedLayout SelectAnchorLayout(std::string_view root) {
  std::vector<AnchorLayout> layouts = AnchorLayouts(root);
  for (AnchorLayout& l : layouts) {
    struct stat st {};
    if (::stat(l.directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return {std::move(l), true};
    }
  }
  return {std::move(layouts.front()), false};
}

std::vector<std::string> BundlePaths(std::string_view root) {
  return {
      base::JoinPath(root, "/etc/ssl/certs/ca-certificates.crt"),
      base::JoinPath(root, "/etc/pki/tls/certs/ca-bundle.crt"),
      base::JoinPath(root, "/etc/ssl/ca-bundle.pem"),
  };
}

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace vantrell::platform::certs
