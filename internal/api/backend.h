// The back end as the program and the test harness build it: the runtime bootstrapped with
// its controllers, the update recovery, then (once the caller made its bridges) the last
// workspace restored and the front-end services created and registered in their fixed order.
// Real controllers and services are added here once, so both builds carry them.
//
//   auto be = Backend::Bootstrap({.dev = dev});
//   if ((*be)->recovery() == app::Recovery::kRestarted) return (*be)->Close(ctx);
//   (*be)->Wire({broadcaster, shell, saver, refresh});
//   dispatcher = &(*be)->dispatcher();
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "internal/api/body_uploads.h"
#include "internal/api/broadcaster.h"
#include "internal/api/controllers.h"
#include "internal/api/dispatch.h"
#include "internal/api/file_saver.h"
#include "internal/api/shell.h"
#include "internal/app/proxy_controller.h"
#include "internal/app/runtime.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace vantrell::api {

struct BackendOptions {
  bool dev = false;
  app::RuntimeOptions runtime;  // controller factories; tests may shorten the limits
  // The proxy controller's seams, used when `runtime` names no proxy factory.
  app::ProxyControllerOptions proxy;
  platform::paths::Getenv getenv = platform::paths::ProcessGetenv;
};

// What the services use of the shell: the bridges (unconnected until the shell attaches
// them) and the menu's refresh (may be empty).
struct Bridges {
  Broadcaster& broadcaster;
  Shell& shell;
  FileSaver& saver;
  std::function<void()> menu_refresh;
};

class Backend {
 public:
  // Bootstraps the runtime and asks the update controller to recover.
  static base::Result<std::unique_ptr<Backend>> Bootstrap(BackendOptions options = {});
  ~Backend();  // Close
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  app::Recovery recovery() const { return recovery_; }
  app::Runtime& runtime() const { return *runtime_; }
  const std::shared_ptr<app::Runtime>& shared_runtime() const { return runtime_; }

  // Restores the last workspace (no event reaches the page: the bridges are not connected
  // yet), then creates the services and registers them in the program's order. Once.
  base::Status Wire(Bridges bridges);
  const Dispatcher& dispatcher() const { return dispatcher_; }
  // The bodies that the page uploads beside its calls; the bridges take them in.
  const std::shared_ptr<BodyUploads>& uploads() const { return uploads_; }

  // Shuts the runtime down; every call returns the result of the one run.
  base::Status Close(const base::Context& ctx = base::Context::Background());

 private:
  Backend() = default;
  std::shared_ptr<app::Runtime> runtime_;
  app::Recovery recovery_ = app::Recovery::kNone;
  std::vector<std::unique_ptr<Service>> services_;
  Dispatcher dispatcher_;
  std::shared_ptr<BodyUploads> uploads_ = std::make_shared<BodyUploads>();
  bool wired_ = false;
};

}  // namespace vantrell::api
