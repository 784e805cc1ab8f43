// The one owner of the proxy inside the application: starts it with the open workspace's
// hooks (bound to the runtime, so a running proxy follows a workspace switch), stops it,
// reports its state, applies changed proxy settings, keeps the root authority with its
// issuer and trust store once first needed, and the log of devices seen.
//
// Lock order: the lifecycle lock before the state lock; the breakpoint controller's lock
// (taken by ReleaseAll) is never taken under the state lock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/app/controllers.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/platform/certs/authority.h"
#include "internal/platform/certs/trust.h"

namespace vantrell::proxy {
struct Options;
}

namespace vantrell::app {

// Where the root certificate is trusted (the system's and the browsers' stores in the
// program).
class TrustStore {
 public:
  virtual ~TrustStore() = default;
  // Store by store; a check that cannot run counts as not trusted.
  virtual platform::certs::Trust Check(const base::Context& ctx) = 0;
  virtual base::Status Install(const base::Context& ctx) = 0;
  virtual base::Status Uninstall(const base::Context& ctx) = 0;
  // The terminal command that installs the certificate by hand.
  virtual std::string ManualCommand() = 0;
};

struct ProxyControllerOptions {
  // Makes the trust store of a loaded root; none: the system's, below `trust_root`.
  std::function<std::unique_ptr<TrustStore>(const platform::certs::AuthorityPtr&)> trust;
  // The file-system root below which the system's trust anchors lie.
  std::string trust_root = "/";
  // Lists this computer's addresses; none: the system's interfaces.
  std::function<base::Result<std::vector<NetworkAddress>>()> addresses;
  // Adjusts the server's options before each start (tests: time limits, resolver).
  std::function<void(proxy::Options&)> tune;
};

std::unique_ptr<ProxyController> NewProxyController(Runtime& runtime,
                                                    ProxyControllerOptions options = {});
// The factory the runtime takes.
std::function<std::unique_ptr<ProxyController>(Runtime&)> ProxyControllerFactory(
    ProxyControllerOptions options = {});

}  // namespace vantrell::app
