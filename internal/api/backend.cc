#include "internal/api/backend.h"

#include "internal/api/breakpoint_service.h"
#include "internal/api/client_service.h"
#include "internal/api/mock_server_service.h"
#include "internal/api/mocks_service.h"
#include "internal/api/monitoring_service.h"
#include "internal/api/notes_service.h"
#include "internal/api/proxy_service.h"
#include "internal/api/settings_service.h"
#include "internal/api/system_service.h"
#include "internal/api/traffic_service.h"
#include "internal/api/update_service.h"
#include "internal/api/workspace_service.h"
#include "internal/app/breakpoints.h"
#include "internal/app/client_scenarios.h"
#include "internal/app/mock_servers.h"
#include "internal/app/monitoring.h"
#include "internal/app/proxy_controller.h"

namespace vantrell::api {

base::Result<std::unique_ptr<Backend>> Backend::Bootstrap(BackendOptions options) {
  std::unique_ptr<Backend> b(new Backend());
  app::ControllerFactories& controllers = options.runtime.controllers;
  if (!controllers.proxy) controllers.proxy = app::ProxyControllerFactory(options.proxy);
  if (!controllers.mock_servers) controllers.mock_servers = app::MockServersFactory();
  if (!controllers.client) controllers.client = app::ClientScenariosFactory();
  if (!controllers.monitoring) controllers.monitoring = app::MonitoringFactory();
  if (!controllers.breakpoints) {
    controllers.breakpoints = [](app::Runtime& r) { return app::NewBreakpointController(r); };
  }
  VT_ASSIGN_OR_RETURN(b->runtime_, app::Runtime::Bootstrap(options.dev, std::move(options.runtime),
                                                           options.getenv));
  b->recovery_ = b->runtime_->Updates().Recover();
  return b;
}

Backend::~Backend() { (void)Close(); }

base::Status Backend::Wire(Bridges bridges) {
  if (wired_) return base::Fail("службы уже созданы");
  wired_ = true;
  app::Runtime& rt = *runtime_;
  rt.RestoreLastWorkspace(base::Context::Background());
  // The workspace service is made first (it takes the menu's refresh); the order of
  // registration below is the program's.
  auto workspace =
      std::make_unique<WorkspaceService>(rt, bridges.broadcaster, bridges.shell, rt.Proxy(),
                                         rt.MockServers(), std::move(bridges.menu_refresh));
  services_.push_back(std::make_unique<SystemService>(rt, bridges.shell));
  services_.push_back(std::make_unique<SettingsService>(rt, bridges.broadcaster, rt.Proxy()));
  services_.push_back(std::move(workspace));
  services_.push_back(std::make_unique<ProxyService>(rt, bridges.broadcaster));
  services_.push_back(std::make_unique<TrafficService>(rt, bridges.saver));
  services_.push_back(std::make_unique<ClientService>(rt, uploads_));
  services_.push_back(std::make_unique<NotesService>(rt));
  services_.push_back(std::make_unique<MocksService>(rt, bridges.shell));
  services_.push_back(std::make_unique<MockServerService>(rt, bridges.broadcaster, bridges.shell));
  services_.push_back(std::make_unique<BreakpointService>(rt, bridges.broadcaster));
  services_.push_back(std::make_unique<UpdateService>(rt, bridges.broadcaster));
  services_.push_back(std::make_unique<MonitoringService>(rt, bridges.broadcaster));
  for (auto& s : services_) VT_RETURN_IF_ERROR(dispatcher_.Register(*s));
  return base::Ok();
}

base::Status Backend::Close(const base::Context& ctx) {
  if (!runtime_) return base::Ok();
  return runtime_->CloseContext(ctx);
}

}  // namespace vantrell::api
