// Trust in the local root certificate on Linux: the browsers' shared NSS database (through
// "certutil") and the distribution's system trust anchors (an anchor file plus the update
// command that rebuilds the bundles). When the program lacks the rights, the user gets a
// terminal command that installs the certificate by hand.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/platform/certs/authority.h"
#include "internal/platform/certs/trust_layout.h"

namespace vantrell::platform::certs {

// Wrapped by every failure that leaves the user to install (or remove) the certificate by
// hand; recognise it with base::Is.
inline const base::Error ErrManualInstall =
    base::Error::Sentinel("сертификат нужно установить вручную");

// How trust is installed; this store always reports kMethodSystemStore.
using Method = std::string;
inline constexpr std::string_view kMethodSystemStore = "systemStore";

// The certificate's nickname in the browser database and its trust flags there.
inline constexpr std::string_view kNssNickname = "Vantrell";
inline constexpr std::string_view kNssTrustFlags = "C,,";

// Keeps no state of its own: what it changes lives in the system and in the user's browser
// database. Calls may run side by side from any thread. Commands run directly (no shell, no
// sudo) with the call's context, so cancelling the call or passing its limit kills them.
// Where the root is trusted, store by store.
struct Trust {
  bool system = false;    // a system bundle holds it
  bool browsers = false;  // the browsers' database lists it under the nickname
};

class TrustStore {
 public:
  // `root`: the file-system root below which every system path lies ("/" in the product).
  // `home`: the user's home folder holding ".pki/nssdb"; without one, $HOME at each call.
  explicit TrustStore(AuthorityPtr authority, std::string root = "/",
                      std::optional<std::string> home = std::nullopt);

  // Whether the current root certificate is trusted: a system bundle holds it, or the
  // browser database lists under the nickname a certificate equal to it. Runs at most 10 s
  // within ctx; a check that cannot run counts as not trusted (never an error).
  bool IsTrusted(const base::Context& ctx) const;
  // The same check, store by store.
  Trust Check(const base::Context& ctx) const;
  // Adds the root to the browser database (replacing what the nickname held; a missing
  // database is made, as the browsers themselves would) and to the system anchors, then
  // rebuilds the system bundles. At most 60 s within ctx.
  base::Status Install(const base::Context& ctx) const;
  // Removes the root from the browser database and the system anchors and rebuilds the
  // bundles. At most 60 s within ctx.
  base::Status Uninstall(const base::Context& ctx) const;
  // The terminal command that installs the root by hand on this system.
  std::string ManualCommand() const;
  Method TrustMethod() const { return Method(kMethodSystemStore); }

  const AuthorityPtr& authority() const { return authority_; }

 private:
  base::Status InstallWithin(const base::Context& ctx) const;
  base::Status UninstallWithin(const base::Context& ctx) const;
  base::Result<std::string> NssDatabase() const;
  base::Status EnsureNssDatabase(const base::Context& ctx, const std::string& db) const;
  base::Status NssInstall(const base::Context& ctx) const;
  void NssUninstall(const base::Context& ctx) const;
  bool NssTrusts(const base::Context& ctx) const;
  bool BundleTrusts() const;
  base::Status ManualFallback(const base::Error& write_error,
                              const std::optional<base::Error>& browser_error) const;

  AuthorityPtr authority_;
  std::string root_;
  std::optional<std::string> home_;
};

}  // namespace vantrell::platform::certs
