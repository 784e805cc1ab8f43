// The controllers of the subsystems that follow the open workspace, seen from the runtime:
// only the calls that start-up, the workspace lifecycle and shutdown make of them. Each is
// built once by the runtime from a factory; until a subsystem's own controller exists, a
// stand-in that does nothing takes its place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/app/mock_journal.h"
#include "internal/app/pauses.h"
#include "internal/app/update_state.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/domain/apiclient/environment.h"
#include "internal/domain/apiclient/request.h"
#include "internal/domain/mocks/breakpoint.h"
#include "internal/domain/mocks/server.h"
#include "internal/domain/mocks/store.h"
#include "internal/domain/traffic/repository.h"
#include "internal/proxy/server.h"

namespace vantrell::platform::certs {
class Issuer;
}

namespace vantrell::app {

class Runtime;
class Session;
class Monitoring;  // monitoring.h

// One network client the proxy has seen.
struct Device {
  std::string address;  // the client's IP address
  base::Time last_seen;
};

// The proxy's state as the page and the update controller see it.
struct ProxyState {
  bool running = false;
  std::string address;          // "host:port"
  base::Time started_at;        // the zero time before the first start
  int64_t dropped = 0;          // of the open workspace's traffic queue
  std::string save_error;       // why captured exchanges are not being saved; empty if they are
  std::string drop_reason;      // why exchanges were last lost; empty while none were
  std::string store_notice;     // what happened to the workspace's database when it opened
  bool store_damaged = false;   // a query found the workspace's database damaged
  int64_t skipped = 0;          // interception checks answered no
  bool network = false;         // the listen address is not a loopback address
  std::vector<Device> devices;  // most recently seen first
};

// The root certificate's state for the page.
struct CertificateState {
  bool exists = false;
  bool trusted = false;          // by at least one of the stores below
  bool system_trusted = false;   // the system's trust anchors
  bool browser_trusted = false;  // the browsers' shared database
  std::string common_name;
  std::string fingerprint;
  std::string file_path;
  base::Time not_after;
  std::string manual_command;  // installs the certificate by hand
  std::string trust_method;    // "systemStore"
};

// One usable IPv4 address of this computer.
struct NetworkAddress {
  std::string interface;
  std::string ip;
};

inline const base::Error ErrProxyNeedsWorkspace = base::Error::Sentinel(
    "откройте рабочее пространство — перехваченный трафик сохраняется в него");

// The intercepting proxy.
class ProxyController {
 public:
  virtual ~ProxyController() = default;
  // Starts the proxy with the current settings; the context is handed to the server's start.
  virtual base::Status Start(const base::Context& ctx) = 0;
  // Releases paused exchanges unchanged, then stops the server within the context.
  virtual base::Status Stop(const base::Context& ctx) = 0;
  // Whether the proxy is running now.
  virtual bool Running() const = 0;
  // Never fails.
  virtual ProxyState State() const = 0;
  // Takes a changed proxy section of the settings: a running proxy restarts when its
  // address or port changed; anything else waits for the next start.
  virtual base::Status ApplySettings(const config::Proxy& proxy) = 0;
  // Stores the listen address "0.0.0.0" (on) or "127.0.0.1" (off) and applies it; off
  // forgets the devices seen.
  virtual base::Result<ProxyState> SetNetworkAccess(bool on) = 0;
  // This computer's usable IPv4 addresses, best first; empty when they cannot be listed.
  virtual std::vector<NetworkAddress> NetworkAddresses() = 0;
  // The root certificate, loaded or created on first need, and whether it is trusted.
  virtual base::Result<CertificateState> Certificate(const base::Context& ctx) = 0;
  virtual base::Result<CertificateState> InstallCertificate(const base::Context& ctx) = 0;
  virtual base::Result<CertificateState> UninstallCertificate(const base::Context& ctx) = 0;
  // The issuer of leaf certificates under the root (the mock servers serve HTTPS with it).
  virtual base::Result<std::shared_ptr<platform::certs::Issuer>> Issuer() = 0;
};

// The state of a proxy that is not running: the settings' address, the open session's
// counts, network from the listen address, no devices.
ProxyState StoppedProxyState(const Runtime& runtime);

// One mock server of the open workspace as the page sees it.
struct MockServerState {
  std::string id;
  bool running = false;
  std::string address;    // "host:port"
  int64_t port = 0;       // the definition's
  base::Time started_at;  // the zero time when not running
  bool network = false;
  std::string failure;  // the last failed start
};

// A state that holds only the identifier.
inline MockServerState StateOnly(std::string id) {
  MockServerState s;
  s.id = std::move(id);
  return s;
}

// A state together with the failure of the call that produced it.
struct MockServerCall {
  MockServerState state;
  base::Status status;
};

inline const base::Error ErrNoMockServers = base::Error::Sentinel("мок-серверы недоступны");

// The running mock servers, their hit journal and the editing of their definitions. The
// stand-in runs nothing: its calls fail with ErrNoMockServers and its lists are empty.
class MockServerController {
 public:
  virtual ~MockServerController() = default;

  // --- running servers
  virtual MockServerCall Start(const base::Context&, const std::string& id) {
    return {StateOnly(id), base::Fail(ErrNoMockServers)};
  }
  virtual MockServerCall Stop(const base::Context&, const std::string& id) {
    return {StateOnly(id), base::Fail(ErrNoMockServers)};
  }
  virtual MockServerCall SetNetworkAccess(const base::Context&, const std::string& id, bool) {
    return {StateOnly(id), base::Fail(ErrNoMockServers)};
  }
  // One state per cached definition of the open workspace; empty without one.
  virtual std::vector<MockServerState> States() const { return {}; }
  // The definitions were reread after an edit outside the program: a running server whose
  // port changed there moves to the new port (restarted), or shows why it could not; one
  // whose definition is gone stops.
  virtual void FollowDefinitions(const base::Context&) {}
  virtual std::vector<MockHit> Hits() const { return {}; }
  virtual void ClearHits(const std::string&) {}
  virtual void Subscribe(MockHitsListener) {}

  // --- definitions; every change rereads the session's cache
  using Server = domain::mocks::Server;
  virtual base::Result<std::vector<Server>> List(const base::Context&) {
    return base::Fail(ErrNoMockServers);
  }
  virtual base::Result<std::vector<Server>> Definitions() const {
    return base::Fail(ErrNoMockServers);
  }
  virtual base::Result<Server> Create(const base::Context&, std::string_view) {
    return base::Fail(ErrNoMockServers);
  }
  // A failed restart after a port change returns its error; the change stays saved.
  virtual base::Result<Server> Update(const base::Context&, const std::string&, std::string_view,
                                      int64_t) {
    return base::Fail(ErrNoMockServers);
  }
  virtual base::Result<Server> Duplicate(const base::Context&, const std::string&) {
    return base::Fail(ErrNoMockServers);
  }
  virtual base::Status Delete(const base::Context&, const std::string&) {
    return base::Fail(ErrNoMockServers);
  }
  virtual base::Result<Server> SaveEndpoint(const base::Context&, const std::string&,
                                            domain::mocks::Endpoint,
                                            const domain::mocks::BodyChange&) {
    return base::Fail(ErrNoMockServers);
  }
  virtual base::Result<Server> SetEndpointEnabled(const base::Context&, const std::string&,
                                                  const std::string&, bool) {
    return base::Fail(ErrNoMockServers);
  }
  virtual base::Result<Server> MoveEndpoint(const base::Context&, const std::string&,
                                            const std::string&, std::string_view) {
    return base::Fail(ErrNoMockServers);
  }
  virtual base::Result<Server> DeleteEndpoint(const base::Context&, const std::string&,
                                              const std::string&) {
    return base::Fail(ErrNoMockServers);
  }
  virtual base::Result<Server> SetFolderEnabled(const base::Context&, const std::string&,
                                                std::string_view, bool) {
    return base::Fail(ErrNoMockServers);
  }
  virtual base::Result<Server> CreateFolder(const base::Context&, const std::string&,
                                            std::string_view, std::string_view) {
    return base::Fail(ErrNoMockServers);
  }
  virtual base::Result<Server> RenameFolder(const base::Context&, const std::string&,
                                            std::string_view, std::string_view) {
    return base::Fail(ErrNoMockServers);
  }
  virtual base::Result<Server> MoveFolder(const base::Context&, const std::string&,
                                          std::string_view, std::string_view) {
    return base::Fail(ErrNoMockServers);
  }
  virtual base::Result<Server> DeleteFolder(const base::Context&, const std::string&,
                                            std::string_view) {
    return base::Fail(ErrNoMockServers);
  }

  // --- what the lifecycle calls
  // Stops every server and the journal for good (shutdown).
  virtual base::Status Shutdown(const base::Context& ctx) = 0;
  // Stops every running server; the stop failures joined.
  virtual base::Status StopAll(const base::Context& ctx) = 0;
  // Stops the servers owned by any session other than `keep` (every owned server when
  // `keep` is null); failures are logged by the controller.
  virtual void StopForeign(const base::Context& ctx, const Session* keep) = 0;
  // Starts the servers marked running on this machine when the open workspace is trusted.
  virtual void Restore(const base::Context& ctx) = 0;
  // Clears the whole hit journal.
  virtual void ResetJournal() = 0;
  // How many servers are running now.
  virtual int64_t RunningCount() const { return 0; }
};

// Breakpoints and paused exchanges: the proxy's pause hook, the decisions of the front end
// and the rule set of the open workspace.
class BreakpointController {
 public:
  virtual ~BreakpointController() = default;
  // The proxy's pause hook: returns at once and calls `done` exactly once, with the user's
  // decision, unchanged on release or time-out, or an abort when `ctx` ends first.
  virtual void Pause(const base::Context& ctx, proxy::Paused paused,
                     std::function<void(proxy::Decision)> done) = 0;
  // Decides a pending pause; ErrPauseGone when it is no longer pending or already decided.
  virtual base::Status Resolve(const std::string& id, const PauseDecision& decision) = 0;
  // Continues every pending pause unchanged.
  virtual void ReleaseAll() = 0;
  // The pending pauses, oldest first.
  virtual std::vector<PausedExchange> Pending() const = 0;
  virtual void Subscribe(BreakpointListener listener) = 0;
  // The open workspace's rule set and its changes; ErrNoWorkspace without one. Each change
  // returns the whole new set.
  virtual base::Result<domain::mocks::Breakpoints> Rules() const = 0;
  virtual base::Result<domain::mocks::Breakpoints> SaveRule(domain::mocks::Breakpoint rule) = 0;
  virtual base::Result<domain::mocks::Breakpoints> DeleteRule(
      const domain::mocks::BreakpointID& id) = 0;
  virtual base::Result<domain::mocks::Breakpoints> SetEnabled(bool on) = 0;
  // How many exchanges wait at breakpoints now.
  virtual int64_t PausedCount() const { return static_cast<int64_t>(Pending().size()); }
};

inline const base::Error ErrClientUnavailable =
    base::Error::Sentinel("API-клиент в этой сборке недоступен");

// A sent request as it was stored and read back.
struct SendOutcome {
  domain::traffic::Detail detail;
  std::vector<std::string> missing;  // unresolved variable names, sorted
};

// A captured branch saved into the collection.
struct BranchImport {
  std::string folder_path;  // relative to the collection root
  int64_t created = 0;
  std::string withheld;  // which credentials were kept out of the files, and why (or empty)
};

// A request made from a recorded exchange, with what became of its credentials (see
// WithholdCredentials; empty when it carried none).
struct RequestImport {
  domain::apiclient::Request request;
  std::string withheld;
};

struct CurlCommand {
  std::string text;
  std::vector<std::string> warnings;
};

struct CurlImport {
  domain::apiclient::Request request;
  std::vector<std::string> warnings;
};

// The API client's scenarios with their request executor (nothing of it is called by the
// lifecycle). Every call asks the runtime for the open session. The base answers every call
// with ErrClientUnavailable (the runtime tests' stand-in).
class ClientScenarios {
 public:
  virtual ~ClientScenarios() = default;
  // Sends with the environment's variables and stores the exchange, also when `ctx` ends.
  // The request is taken: its body (megabytes perhaps) goes out without a copy.
  virtual base::Result<SendOutcome> Send(const base::Context& ctx,
                                         domain::apiclient::Request request,
                                         const std::string& environment_id);
  // A new, unsaved request from a stored exchange, its credentials withheld.
  virtual base::Result<RequestImport> FromExchange(const base::Context& ctx,
                                                   const std::string& exchange_id);
  // One request per captured endpoint of the host below the prefix.
  virtual base::Result<BranchImport> SaveBranch(const base::Context& ctx, const std::string& host,
                                                const std::string& prefix);
  // The curl command that sends the request as the client would.
  virtual base::Result<CurlCommand> CurlFor(const base::Context& ctx,
                                            const domain::apiclient::Request& request,
                                            const std::string& environment_id);
  // The curl command that repeats a captured request.
  virtual base::Result<CurlCommand> CurlForExchange(const base::Context& ctx,
                                                    const std::string& exchange_id);
  // A curl command read into a request with a fresh identifier.
  virtual base::Result<CurlImport> FromCurl(const std::string& command);
};

// Scheduled monitor checks of the open workspace. The runtime registers, as the first
// listener of file changes, the one that calls Reload when "monitors" changed; a controller
// registers no such listener of its own.
class MonitoringController {
 public:
  virtual ~MonitoringController() = default;
  // Stops any active schedule, then schedules the session's monitors (checks run only while
  // its workspace is trusted).
  virtual void Start(const base::Context& ctx, std::shared_ptr<Session> session) = 0;
  // Stops the active schedule and waits for its running checks; nothing when none.
  virtual void Stop() = 0;
  // Rereads the monitors of the active schedule; nothing when none.
  virtual void Reload() = 0;
  // How alerts reach the desktop: shows a system notification without blocking the caller.
  // Set once at start-up, before the window's event loop runs.
  virtual void SetNotifier(std::function<void(std::string title, std::string body)> notify) = 0;
};

// What recovering from an interrupted self-update found.
enum class Recovery {
  kNone = 0,
  kConfirming = 1,  // this is a newly installed version; its launch is confirmed later
  kRestarted = 2,   // the previous version was restored and started: end without a window
};

// Self-update.
class UpdateController {
 public:
  virtual ~UpdateController() = default;
  virtual Recovery Recover() = 0;
  // Starts the update loop when updates are enabled.
  virtual void Start() = 0;
  // Cancels the controller's tasks; a launch waiting for its confirmation is confirmed.
  virtual void Close() = 0;
  // The operation that quits the application after an installation.
  virtual void SetQuit(std::function<void()> quit) = 0;
  // The main window has shown: a launch on probation may now be confirmed. A start whose
  // window never ran is never confirmed by this.
  virtual void MarkStarted() = 0;

  // What the update service calls.
  virtual bool Enabled() const = 0;
  // Listeners are called outside the lock, in registration order, on the changing task.
  virtual void OnChange(UpdateListener listener) = 0;
  virtual UpdateState State() const = 0;
  virtual UpdateResult Check(const base::Context& ctx) = 0;
  virtual base::Status Download(const base::Context& ctx) = 0;
  virtual void DownloadInBackground() = 0;
  virtual UpdateResult Skip() = 0;
  virtual void DismissOutcome() = 0;
  // The running work a restart would interrupt, as texts for the user.
  virtual std::vector<std::string> Activity() const = 0;
  virtual base::Status Install() = 0;
};

// How the runtime builds its controllers, in this order: proxy, mock servers, breakpoints,
// client, monitoring, updates. An empty factory gives the stand-in.
struct ControllerFactories {
  std::function<std::unique_ptr<ProxyController>(Runtime&)> proxy;
  std::function<std::unique_ptr<MockServerController>(Runtime&)> mock_servers;
  std::function<std::unique_ptr<BreakpointController>(Runtime&)> breakpoints;
  std::function<std::unique_ptr<ClientScenarios>(Runtime&)> client;
  std::function<std::unique_ptr<Monitoring>(Runtime&)> monitoring;  // NewMonitoringStandIn
  std::function<std::unique_ptr<UpdateController>(Runtime&)> updates;
};

// The stand-ins: a proxy that never runs, no mock servers, no pauses, no monitors, updates
// disabled.
std::unique_ptr<ProxyController> NewProxyStandIn(const Runtime& runtime);
std::unique_ptr<MockServerController> NewMockServersStandIn();
std::unique_ptr<BreakpointController> NewBreakpointsStandIn();
std::unique_ptr<ClientScenarios> NewClientStandIn();
std::unique_ptr<UpdateController> NewUpdatesStandIn();

}  // namespace vantrell::app
